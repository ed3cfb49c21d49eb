// The shredder's form on a real display: its pictures before and during a shred are saved for review, and
// the running shred keeps the form drawn and refuses to close it.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/SkipOrFail.h"
#include "support/TempDir.h"
#include "support/XvfbSession.h"
#include "support/tray/QtPump.h"
#include "utilities/shred/Shredder.h"

namespace {

class ShredderDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TestDisplay() || !TestDisplay()->Ready())
            VUQ_SKIP_OR_FAIL("needs a display: " + (TestDisplay() ? TestDisplay()->Why() : std::string("none")));
    }
    QImage Picture() { return form.grab().toImage(); }
    void Save(const QImage& image, const std::string& name)
    {
        const std::string folder = TestOutputFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        EXPECT_TRUE(image.save(QString::fromStdString(folder + "/" + name + ".png"))) << folder;
    }

    TempDir folder;
    TShred form{XShredHost{[] { return std::nullopt; }, [](const QString&) {}, [](const QString&) {}}};
};

TEST_F(ShredderDesktop, TheFormIsDrawnBeforeAndWhileItShreds)
{
    form.move(40, 60);
    form.show();
    ASSERT_TRUE(
        PumpQtUntil([&] { return form.isVisible() && form.windowHandle() && form.windowHandle()->isExposed(); }));
    PumpQtFor(300);
    const std::string path = folder / "export.csv";
    TempDir::WriteFile(path, std::string(64 * 1024, 'c'));
    form.eFile->setText(QString::fromStdString(path));
    Save(Picture(), "chosen");

    bool saved = false;
    QObject::connect(form.ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
        if (value < 51 || saved) return;
        saved = true;
        PumpQtFor(100);
        const QImage during = Picture();
        Save(during, "shredding");
        // The bar is drawn at its place in the status bar, the buttons greyed.
        EXPECT_EQ(during.size(), QSize(292, 83));
        EXPECT_FALSE(form.close());
    });
    form.bShredClick();
    EXPECT_TRUE(saved);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(form.isVisible());
    // The form as the screen shows it once it has been drawn again: emptied and enabled.
    PumpQtFor(300);
    EXPECT_TRUE(form.eFile->text().isEmpty());
    EXPECT_TRUE(form.bShred->isEnabled());
    Save(QGuiApplication::primaryScreen()->grabWindow(0, 40, 60, 320, 140).toImage(), "after");
}

}  // namespace

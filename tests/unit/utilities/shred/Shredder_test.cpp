// The shredder's form under the offscreen platform, on real files in a temporary folder: what each pass
// leaves in the file (read back at every step of the progress bar), the controls while it runs, the files
// it refuses, the name it never takes from another file, and a write that fails half-way.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QCloseEvent>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "utilities/shred/Shredder.h"

namespace {

namespace fs = std::filesystem;

// The byte each pass writes into each block, from the form's pattern table: pass k starts at entry k.
char PatternByte(int pass, std::int64_t block) { return static_cast<char>(TShred::kPattern[(pass + block) % 6]); }

class ShredForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        XShredHost host;
        host.ChooseFile = [this]() { return choice; };
        host.ShowMessage = [this](const QString& text) { messages.push_back(text.toStdString()); };
        host.ShowError = [this](const QString& text) { errors.push_back(text.toStdString()); };
        form = std::make_unique<TShred>(host);
        form->show();
    }
    bool ControlsEnabled() const
    {
        return form->eFile->isEnabled() && !form->eFile->isReadOnly() && form->bSelect->isEnabled() &&
               form->bShred->isEnabled() && form->bClose->isEnabled();
    }
    bool ControlsDisabled() const
    {
        return !form->eFile->isEnabled() && form->eFile->isReadOnly() && !form->bSelect->isEnabled() &&
               !form->bShred->isEnabled() && !form->bClose->isEnabled();
    }
    void Shred(const std::string& path)
    {
        form->eFile->setText(QString::fromStdString(path));
        form->bShredClick();
    }

    TempDir folder;
    std::unique_ptr<TShred> form;
    std::optional<QString> choice;
    std::vector<std::string> messages, errors;
};

TEST_F(ShredForm, LaysOutItsControlsAsGiven)
{
    EXPECT_EQ(form->windowTitle().toStdString(), "Tarvix Shred And Delete");
    EXPECT_EQ(form->size(), QSize(292, 83));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    struct Case {
        QWidget* widget;
        QRect rect;
    };
    const Case cases[] = {
        {form->lFile, {32, 4, 35, 20}},
        {form->eFile, {72, 4, 121, 21}},
        {form->bSelect, {204, 4, 75, 25}},
        {form->bShred, {24, 36, 75, 25}},
        {form->bClose, {184, 36, 75, 25}},
        {form->StatusBar1, {0, 64, 292, 19}},
        // The second panel runs from 50 to the right edge; the bar is 15 pixels narrower.
        {form->ProgressBar1, {50, 2, 227, 17}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.widget->geometry(), c.rect) << c.widget->metaObject()->className();
    EXPECT_EQ(form->ProgressBar1->parentWidget(), form->StatusBar1);
    EXPECT_EQ(form->lFile->text().toStdString(), "File:");
    EXPECT_TRUE(form->lFile->font().bold());
    EXPECT_EQ(form->lFile->font().pixelSize(), 16);
    EXPECT_EQ(form->bSelect->text().toStdString(), "Select File");
    EXPECT_EQ(form->bShred->text().toStdString(), "Shred");
    EXPECT_EQ(form->bClose->text().toStdString(), "Close");
    EXPECT_EQ(form->StatusPanel1->text().toStdString(), "Progress:");
    EXPECT_EQ(form->ProgressBar1->minimum(), 0);
    EXPECT_EQ(form->ProgressBar1->maximum(), 100);
}

TEST_F(ShredForm, EveryPassOverwritesTheWholeFileUnderItsTemporaryName)
{
    struct Case {
        std::int64_t size;
        std::int64_t blocks;
    };
    // An empty file is one block; a size that is a multiple of 1024 still gains a block.
    const Case cases[] = {{0, 1}, {1, 1}, {1023, 1}, {1024, 2}, {2048, 3}, {5000, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        const std::string path = folder / "card-export.csv";
        const std::string temporary = folder / "$0000000";
        TempDir::WriteFile(path, std::string(static_cast<std::size_t>(c.size), 'A'));
        int passes = 0;
        std::vector<int> values;
        const auto connection = QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, [&](int value) {
            if (value == 0) return;
            values.push_back(value);
            const std::string content = TempDir::ReadFile(temporary);
            std::string expected;
            for (std::int64_t b = 0; b < c.blocks; ++b) expected.append(TShred::kBlockSize, PatternByte(passes, b));
            EXPECT_EQ(content, expected) << "pass " << passes;
            EXPECT_FALSE(fs::exists(path));
            EXPECT_TRUE(ControlsDisabled());
            // No close while a file is being shredded.
            EXPECT_FALSE(form->close());
            EXPECT_TRUE(form->isVisible());
            ++passes;
        });
        Shred(path);
        QObject::disconnect(connection);
        EXPECT_EQ(passes, TShred::kPasses);
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(values.front(), 3);
        EXPECT_EQ(values[32], 99);
        EXPECT_EQ(values.back(), 100);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_EQ(form->ProgressBar1->value(), 0);
        EXPECT_TRUE(ControlsEnabled());
        EXPECT_TRUE(form->eFile->text().isEmpty());
    }
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(errors.empty());
}

// The file as the form uses it, with its writes and flushes counted: each flush is noted with the number of
// blocks written before it.
class CountingFile : public plat::InPlaceFile {
public:
    explicit CountingFile(std::vector<int>& flushes) : flushes_(flushes) {}
    int Write(const void* data, std::size_t size) override
    {
        ++writes_;
        return plat::InPlaceFile::Write(data, size);
    }
    int SyncData() override
    {
        flushes_.push_back(writes_);
        return plat::InPlaceFile::SyncData();
    }

private:
    std::vector<int>& flushes_;
    int writes_ = 0;
};

// Reading the file back goes through the page cache: only the flushes show that each pass reached the disk.
TEST_F(ShredForm, EachPassIsFlushedToTheDiskBeforeTheNext)
{
    std::vector<int> flushes;
    XShredHost host;
    host.ShowMessage = [this](const QString& text) { messages.push_back(text.toStdString()); };
    host.ShowError = [this](const QString& text) { errors.push_back(text.toStdString()); };
    host.MakeFile = [&flushes]() { return std::make_unique<CountingFile>(flushes); };
    form = std::make_unique<TShred>(host);
    const std::string path = folder / "batch.dat";
    TempDir::WriteFile(path, std::string(2500, 'b'));  // three blocks a pass
    Shred(path);
    std::vector<int> expected;
    for (int pass = 1; pass <= TShred::kPasses; ++pass) expected.push_back(pass * 3);
    EXPECT_EQ(flushes, expected);
    EXPECT_FALSE(fs::exists(folder / "$0000000"));
    EXPECT_TRUE(errors.empty());
}

TEST_F(ShredForm, FilesItRefusesStayAsTheyWere)
{
    const std::string target = folder / "target";
    TempDir::WriteFile(target, "keep me");
    fs::create_symlink(target, folder / "link");
    fs::create_directory(folder / "sub");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    TempDir::WriteFile(folder / "twice", "two names");
    fs::create_hard_link(folder / "twice", folder / "twice-too");
    const std::string cases[] = {"",
                                 folder / "missing",
                                 folder / "link",
                                 folder / "sub",
                                 folder / "fifo",
                                 folder / "twice",
                                 folder.Path() + "/"};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        messages.clear();
        Shred(path);
        EXPECT_EQ(messages, std::vector<std::string>{"Cannot open specified file"});
        EXPECT_TRUE(ControlsEnabled());
        EXPECT_TRUE(form->eFile->text().isEmpty());
        EXPECT_FALSE(fs::exists(folder / "$0000000"));
    }
    EXPECT_EQ(TempDir::ReadFile(target), "keep me");
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
    EXPECT_EQ(TempDir::ReadFile(folder / "twice-too"), "two names");
    EXPECT_TRUE(errors.empty());
}

TEST_F(ShredForm, TheTemporaryNameIsNeverTakenFromAnotherFile)
{
    TempDir::WriteFile(folder / "chosen", "chosen file");
    TempDir::WriteFile(folder / "$0000000", "somebody else's");
    Shred(folder / "chosen");
    EXPECT_EQ(messages, std::vector<std::string>{"Cannot open specified file"});
    EXPECT_EQ(TempDir::ReadFile(folder / "chosen"), "chosen file");
    EXPECT_EQ(TempDir::ReadFile(folder / "$0000000"), "somebody else's");
}

// Writes beyond a size limit fail (EFBIG) for this process while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    sighandler_t previous_;
};

TEST_F(ShredForm, AFailedWriteGivesTheControlsBackAndShowsTheTemporaryName)
{
    const std::string path = folder / "report.txt";
    const std::string temporary = folder / "$0000000";
    TempDir::WriteFile(path, std::string(1500, 'r'));
    {
        // The first pass's second block crosses the limit.
        FileSizeLimit limit(2000);
        Shred(path);
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("I/O error 27"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(temporary), std::string::npos) << errors[0];
    EXPECT_TRUE(ControlsEnabled());
    EXPECT_EQ(form->eFile->text().toStdString(), temporary);
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(fs::exists(temporary));

    // The name the box showed can be shredded at once.
    form->bShredClick();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_TRUE(form->eFile->text().isEmpty());
}

TEST_F(ShredForm, TheDialogsChoiceStaysWhenItIsCancelled)
{
    struct Step {
        std::optional<QString> choice;
        const char* shown;
    };
    const Step steps[] = {{std::nullopt, ""},
                          {"/srv/a.txt", "/srv/a.txt"},
                          {std::nullopt, "/srv/a.txt"},
                          {"/srv/b.txt", "/srv/b.txt"},
                          {std::nullopt, "/srv/b.txt"}};
    for (const Step& s : steps) {
        choice = s.choice;
        form->eFile->setText("typed");
        form->bSelectClick();
        EXPECT_EQ(form->eFile->text().toStdString(), s.shown);
    }
}

TEST_F(ShredForm, CloseEndsTheForm)
{
    ASSERT_TRUE(form->isVisible());
    form->bCloseClick();
    EXPECT_FALSE(form->isVisible());
}

}  // namespace

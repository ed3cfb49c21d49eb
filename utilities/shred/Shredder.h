// Nullsweep's one form: the operator picks a file, and Shred overwrites it many times and deletes it.
//
// Shred (the path in eFile), with the edit and the three buttons disabled meanwhile and the form refusing
// to close:
//   1. The file is opened through its folder: it must be a regular file with one name, never a symbolic
//      link. It is renamed to "$0000000" in its folder, which never replaces a file of that name (a file
//      already named so is shredded under its name). A file that cannot be opened or renamed (no name, no
//      such file, not a plain file, the name taken, no access) is "Cannot open specified file", and the
//      file stays as it was.
//   2. 34 passes, each from the start of the file, of (size div 1024) + 1 blocks of 1024 bytes, so the
//      file grows to the next multiple of 1024 above its size. Block b of pass k is filled with the byte
//      kPattern[(k + b) mod 6]: each pass starts at its own entry of the table. The toolkit's events are
//      handled after every block; after every pass the data is flushed to the disk and the progress bar
//      (0 to 100) steps by 3.
//   3. The file is closed and deleted, and the progress bar goes back to 0.
// Then the controls come back and eFile is emptied. When a write, a flush, the close or the deletion fails,
// the controls come back too, the error box names the failure and the file's temporary name, and eFile
// holds that name, so that Shred can be pressed again.
//
// Overwriting in place reaches the blocks that hold the file only where the file system writes in place:
// on copy-on-write file systems, snapshots, and flash storage with wear levelling, old copies may remain.
//
// All of it runs on the toolkit's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "platform/InPlaceFile.h"

// What the form shows beyond itself; empty members are the toolkit's own dialogs and boxes.
struct XShredHost {
    // The file-open dialog (no filter): the chosen path, or nothing when the operator cancelled.
    std::function<std::optional<QString>()> ChooseFile;
    // A plain message box, and the error box of a failure; both captioned with the application title.
    std::function<void(const QString&)> ShowMessage;
    std::function<void(const QString&)> ShowError;
    // A new file object for each shred; empty: a plain plat::InPlaceFile.
    std::function<std::unique_ptr<plat::InPlaceFile>()> MakeFile;
};

class TShred : public QWidget {
public:
    explicit TShred(XShredHost host = {});

    // The handlers of the form's controls.
    void bSelectClick();
    void bShredClick();
    void bCloseClick();

    bool Busy() const { return FBusy; }

    QLabel* lFile;
    QLineEdit* eFile;
    QPushButton* bSelect;
    QPushButton* bShred;
    QPushButton* bClose;
    QWidget* StatusBar1;
    QLabel* StatusPanel1;
    QProgressBar* ProgressBar1;

    static constexpr const char* kApplicationTitle = "Shred & Delete";
    static constexpr const char* kCaption = "Tarvix Shred And Delete";
    static constexpr const char* kTemporaryName = "$0000000";
    static constexpr const char* kCannotOpen = "Cannot open specified file";
    static constexpr int kPasses = 34;
    static constexpr int kBlockSize = 1024;
    static constexpr std::uint32_t kPattern[6] = {0, 0xFF, 0, 0xF0, 0x0F, 0};

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void StatusBar1DrawPanel();
    // Shreds the file. False when a failure of steps 2 to 4 left it behind under its temporary name: the
    // error box has been shown and eFile holds that name.
    bool Shred(const std::string& path);
    void SetControlsEnabled(bool enabled);

    XShredHost FHost;
    QString FLastChosen;
    bool FBusy = false;
};

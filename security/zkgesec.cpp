// The stand-in security library libzkgesec.so. It exports exactly two C
// calls: QelLogin signs a user on (with a dialog, or unattended from a
// credentials file) and returns the sign-on record; QelLogout releases it.
//
// The library is loaded into a program that has its own Qt application
// object. It shows its dialog in that application, never makes one of its
// own, and leaves no Qt object behind when QelLogin returns, so that the
// program may unload it at once. No class here has a meta-object, so Qt
// keeps nothing that points into the library's code after it is unloaded.
//
// QelLogin's window argument is the host's QWidget that owns the dialog, or
// null for a dialog of its own; the integer is the calling product's code,
// kept in the record's first four bytes.

#include <dlfcn.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/AnsiText.h"
#include "security/TCredentialsFile.h"
#include "security/TSignOnThrottle.h"
#include "security/TUserStore.h"

namespace {

constexpr int kMaxAttempts = 3;

// Bytes 0-3 hold the product code the caller passed; the user's folder name
// follows at offset 4 as a length-prefixed ANSI string.
#pragma pack(push, 1)
struct TSignOnRecord {
  int32_t product;
  uint8_t folderLength;
  char folder[255];
};
#pragma pack(pop)
static_assert(offsetof(TSignOnRecord, folderLength) == 4, "the folder name must start at offset 4");

std::string LibraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr)
    return ".";
  std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

TSignOnRecord* MakeRecord(int product, const std::string& folderUtf8) {
  std::string folder = plat::Utf8ToAnsi(folderUtf8);
  if (folder.size() > 255) folder.resize(255);
  auto* record = new TSignOnRecord{};
  record->product = product;
  record->folderLength = static_cast<uint8_t>(folder.size());
  std::memcpy(record->folder, folder.data(), folder.size());
  return record;
}

// Each refusal in a row makes the next unattended attempt of the account
// wait longer, so that a script cannot try passwords at the store's speed.
std::optional<std::string> SignOnUnattended(const qel::TUserStore& store,
                                            const char* credentialsPath) {
  const auto credentials = qel::TCredentialsFile::Read(credentialsPath);
  qel::TSignOnThrottle throttle;
  throttle.WaitBeforeAttempt();
  std::optional<std::string> folder = store.Verify(credentials.user, credentials.password);
  throttle.Record(folder.has_value());
  return folder;
}

std::optional<std::string> SignOnWithDialog(QWidget* owner, const qel::TUserStore& store) {
  QDialog dialog(owner);
  dialog.setObjectName("zkgesecSignOn");
  dialog.setWindowTitle("Sign On");
  auto* user = new QLineEdit(&dialog);
  user->setObjectName("user");
  auto* password = new QLineEdit(&dialog);
  password->setObjectName("password");
  password->setEchoMode(QLineEdit::Password);
  auto* message = new QLabel(&dialog);
  message->setObjectName("message");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  auto* layout = new QFormLayout(&dialog);
  layout->addRow("&User name:", user);
  layout->addRow("&Password:", password);
  layout->addRow(message);
  layout->addRow(buttons);

  std::optional<std::string> folder;
  int attempts = 0;
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    folder = store.Verify(user->text().toStdString(), password->text().toStdString());
    QApplication::restoreOverrideCursor();
    if (folder) {
      dialog.accept();
      return;
    }
    if (++attempts >= kMaxAttempts) {
      dialog.reject();
      return;
    }
    // One message for an unknown user and a wrong password alike.
    message->setText(QString("The user name or password is not correct. %1 of %2 attempts left.")
                         .arg(kMaxAttempts - attempts)
                         .arg(kMaxAttempts));
    password->clear();
    password->setFocus();
  });
  dialog.exec();
  return folder;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* QelLogin(void* window, int product) {
  try {
    const qel::TUserStore store =
        qel::TUserStore::Load(LibraryFolder() + "/" + qel::TUserStore::kFileName);
    std::optional<std::string> folder;
    const char* credentials = std::getenv(qel::TCredentialsFile::kEnvironmentVariable);
    if (credentials != nullptr && *credentials != '\0') {
      folder = SignOnUnattended(store, credentials);
      if (!folder) std::fprintf(stderr, "zkgesec: sign-on refused\n");
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      std::fprintf(stderr,
                   "zkgesec: no application to show the sign-on dialog in; set %s for an "
                   "unattended sign-on\n",
                   qel::TCredentialsFile::kEnvironmentVariable);
    } else {
      folder = SignOnWithDialog(static_cast<QWidget*>(window), store);
    }
    return folder ? MakeRecord(product, *folder) : nullptr;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zkgesec: %s\n", e.what());
    return nullptr;
  }
}

extern "C" __attribute__((visibility("default"))) void QelLogout(void** record) {
  if (record == nullptr) return;
  delete static_cast<TSignOnRecord*>(*record);
  *record = nullptr;
}

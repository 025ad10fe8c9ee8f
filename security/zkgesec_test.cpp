// Drives the real libzkgesec.so through dlopen, as the programs do.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QDialogButtonBox>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/TTempFolder.h"
#include "security/TSignOnThrottle.h"
#include "security/TUserStore.h"
#include "site/QtTesting.h"

namespace qel {
namespace {

using LoginFn = void* (*)(void*, int);
using LogoutFn = void (*)(void**);

// A copy of the library in a folder of its own with a store of one user.
class SecurityLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureApplication();
    std::filesystem::copy_file(ZKGESEC_PATH, dir_ / "libzkgesec.so");
    TUserStore store;
    store.SetUser("anne", "s3cret", "ANNE", 1000);
    store.Save(dir_ / TUserStore::kFileName);
    handle_ = ::dlopen((dir_ / "libzkgesec.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    login_ = reinterpret_cast<LoginFn>(::dlsym(handle_, "QelLogin"));
    logout_ = reinterpret_cast<LogoutFn>(::dlsym(handle_, "QelLogout"));
    ASSERT_NE(login_, nullptr);
    ASSERT_NE(logout_, nullptr);
    ::unsetenv("ZKGESEC_CREDENTIALS");
    // The count of refused sign-ons lies in the temporary folder: this
    // test's own, so that no run waits for another's refusals.
    if (const char* tmp = std::getenv("TMPDIR")) savedTmp_ = tmp;
    ::setenv("TMPDIR", dir_.Path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZKGESEC_CREDENTIALS");
    if (savedTmp_) {
      ::setenv("TMPDIR", savedTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    if (handle_ != nullptr) {
      EXPECT_EQ(::dlclose(handle_), 0);
    }
  }

  static std::string Folder(const void* record) {
    const auto* bytes = static_cast<const unsigned char*>(record);
    return std::string(reinterpret_cast<const char*>(bytes + 5), bytes[4]);
  }

  // Answers the sign-on dialog with `answers` one after the other, and
  // records the message the dialog showed before each answer.
  void Answer(std::vector<std::pair<std::string, std::string>> answers) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [this, timer, answers] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      messages_.push_back(dialog->findChild<QLabel*>("message")->text().toStdString());
      if (answered_ == answers.size()) {  // more attempts than expected: give up
        timer->stop();
        timer->deleteLater();
        dialog->reject();
        return;
      }
      const auto& [user, password] = answers[answered_++];
      dialog->findChild<QLineEdit*>("user")->setText(QString::fromStdString(user));
      dialog->findChild<QLineEdit*>("password")->setText(QString::fromStdString(password));
      dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    timer->start();
    timers_.push_back(timer);
  }
  void StopAnswering() {
    for (QTimer* t : timers_) {
      if (t->isActive()) {
        t->stop();
        t->deleteLater();
      }
    }
    timers_.clear();
  }

  std::string WriteCredentials(const std::string& text, mode_t mode) {
    const std::string path = dir_.Write("credentials", text);
    ::chmod(path.c_str(), mode);
    ::setenv("ZKGESEC_CREDENTIALS", path.c_str(), 1);
    return path;
  }

  plat::TTempFolder dir_;
  std::optional<std::string> savedTmp_;
  void* handle_ = nullptr;
  LoginFn login_ = nullptr;
  LogoutFn logout_ = nullptr;
  std::vector<std::string> messages_;
  std::size_t answered_ = 0;
  std::vector<QTimer*> timers_;
};

TEST_F(SecurityLibraryTest, GoodCredentialsGiveARecordWithTheFolderAtOffsetFour) {
  const auto before = QApplication::allWidgets().size();
  Answer({{"Anne", "s3cret"}});
  void* record = login_(nullptr, 99);
  StopAnswering();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Folder(record), "ANNE");
  int32_t product;
  std::memcpy(&product, record, 4);
  EXPECT_EQ(product, 99);
  EXPECT_EQ(QApplication::allWidgets().size(), before);  // the dialog is gone
  logout_(&record);
  EXPECT_EQ(record, nullptr);
}

TEST_F(SecurityLibraryTest, ThreeWrongAttemptsGiveNoRecordAndTellNothingAboutTheStore) {
  Answer({{"anne", "wrong"}, {"nobody", "s3cret"}, {"anne", "wrong again"}});
  void* record = login_(nullptr, 99);
  StopAnswering();
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(answered_, 3u);
  ASSERT_EQ(messages_.size(), 3u);
  EXPECT_EQ(messages_[0], "");
  // A wrong password and an unknown user read the same.
  EXPECT_EQ(messages_[1], "The user name or password is not correct. 2 of 3 attempts left.");
  EXPECT_EQ(messages_[2], "The user name or password is not correct. 1 of 3 attempts left.");
}

TEST_F(SecurityLibraryTest, CancelGivesNoRecord) {
  testing::WhenModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(login_(nullptr, 99), nullptr);
}

TEST_F(SecurityLibraryTest, UnattendedSignOnNeedsAPrivateCredentialsFileAndNoDialog) {
  // No dialog may appear: if one did, it is closed and counted.
  int dialogs = 0;
  QTimer watch;
  watch.setInterval(1);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      ++dialogs;
      static_cast<QDialog*>(w)->reject();
    }
  });
  watch.start();

  WriteCredentials("user=anne\npassword=s3cret\n", 0600);
  void* record = login_(nullptr, 99);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Folder(record), "ANNE");
  logout_(&record);

  WriteCredentials("user=anne\npassword=s3cret\n", 0644);
  EXPECT_EQ(login_(nullptr, 99), nullptr);
  WriteCredentials("user=anne\npassword=wrong\n", 0600);
  EXPECT_EQ(login_(nullptr, 99), nullptr);
  EXPECT_EQ(TSignOnThrottle().Refusals(), 1);  // the next attempt of the account waits
  WriteCredentials("user=anne\n", 0600);
  EXPECT_EQ(login_(nullptr, 99), nullptr);
  WriteCredentials("user=anne\npassword=\n", 0600);
  EXPECT_EQ(login_(nullptr, 99), nullptr);
  EXPECT_EQ(dialogs, 0);
}

}  // namespace
}  // namespace qel

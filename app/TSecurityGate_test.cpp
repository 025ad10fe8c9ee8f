/*
 * Tests the sign-on gate against fake security libraries that are built with or without each
 * export and that count their calls. Each test writes a registry whose FormDirectory points at one
 * library folder, then runs the startup through the fixture. The fixture keeps its own dlopen
 * handle on the library, so the counters can still be read after the gate has let go of it.
 * TearDown closes that handle and checks that the library is no longer loaded.
 */
#include "app/TSecurityGate.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>

#include "app/TApplicationWindow.h"
#include "app/TestSite.h"
#include "platform/Exception.h"
#include "site/QtTesting.h"

namespace qel {
namespace {

// A site whose FormDirectory is one of the fake security library folders.
class SecurityGateTest : public ::testing::Test {
 protected:
  void UseLibrary(const std::string& variant, const std::string& suffix = "") {
    variant_ = variant;
    // REGEDIT4 string values need their backslashes doubled. The suffix lets a test check that a
    // trailing slash on the folder still finds the library.
    site_.Write("system.reg",
                "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\NPX_QEL]\r\n\"FormDirectory\"=\"" +
                    Escaped(std::string(FAKESEC_DIR) + "/" + variant + suffix) + "\"\r\n");
  }
  // For example, `a\b` becomes `a\\b`; all other characters pass through unchanged.
  static std::string Escaped(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  }
  std::string LibraryPath() const {
    return std::string(FAKESEC_DIR) + "/" + variant_ + "/QELFORM/libzkgesec.so";
  }

  // Runs the startup; returns whether the main window ran. Keeps its own
  // handle on the library meanwhile so the counters can be read after.
  bool Run() {
    // A handle left from an earlier run is closed first, so each run holds at most one extra
    // reference.
    if (probe_ != nullptr) ::dlclose(probe_);
    probe_ = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    bool ran = false;
    RunSignedOn(nullptr, [&](TSecurityGate& gate) {
      ran = true;
      folder_ = gate.UserFolderName();
      // This is read inside the callback, while the window runs, so a zero here shows that
      // sign-off happens only after the window ends.
      logoutsWhileRunning_ = Count("FakeLogouts");
    });
    return ran;
  }
  // Returns -1 when the library has no such export, as in the variants built without it.
  int Count(const char* name) {
    auto fn = reinterpret_cast<int (*)()>(::dlsym(probe_, name));
    return fn ? fn() : -1;
  }
  void* Pointer(const char* name) { return reinterpret_cast<void* (*)()>(::dlsym(probe_, name))(); }
  void TearDown() override {
    ::unsetenv("FAKE_ZKGESEC_REFUSE");
    if (probe_ != nullptr) ::dlclose(probe_);
    // The gate unloaded the library: only the probe held it.
    EXPECT_EQ(::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  }

  testing::TTestSite site_;
  testing::TScriptedBoxes boxes_;
  std::string variant_ = "none";
  void* probe_ = nullptr;
  std::string folder_;
  int logoutsWhileRunning_ = -1;
};

TEST_F(SecurityGateTest, SignedOnRunsTheWindowThenSignsOffOnceWithTheRecordVariable) {
  for (const char* suffix : {"", "/"}) {
    UseLibrary("both", suffix);
    EXPECT_TRUE(Run()) << suffix;
    EXPECT_EQ(folder_, "DEMO");
    EXPECT_EQ(logoutsWhileRunning_, 0);
    EXPECT_EQ(Count("FakeLogins"), 1);
    EXPECT_EQ(Count("FakeLogouts"), 1);
    // The fake's logout stores the value behind the pointer it is given. Equality shows the gate
    // passed the address of a variable that holds the record returned at sign-on.
    EXPECT_EQ(Pointer("FakeLogoutValue"), Pointer("FakeRecord"));
    EXPECT_TRUE(boxes_.shown.empty());
    ::dlclose(probe_);
    // Cleared so that the next Run does not close this handle a second time.
    probe_ = nullptr;
  }
}

// The window program signs on in its own application window: hidden, a
// top-level window of the program, alive while the main window runs.
TEST_F(SecurityGateTest, TheWindowProgramSignsOnWithItsApplicationWindow) {
  testing::EnsureApplication();
  UseLibrary("both");
  probe_ = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  bool ran = false;
  RunSignedOnInApplicationWindow([&](TSecurityGate&) {
    ran = true;
    auto* window = static_cast<QWidget*>(Pointer("FakeLoginWindow"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(QApplication::topLevelWidgets().contains(window));
    EXPECT_TRUE(window->isWindow());
    EXPECT_FALSE(window->isVisible());
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(Count("FakeLogins"), 1);
}

TEST_F(SecurityGateTest, RefusedSignOnEndsWithoutWindowMessageOrSignOff) {
  UseLibrary("both");
  ::setenv("FAKE_ZKGESEC_REFUSE", "1", 1);
  EXPECT_FALSE(Run());
  EXPECT_EQ(Count("FakeLogins"), 1);
  EXPECT_EQ(Count("FakeLogouts"), 0);
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(SecurityGateTest, MissingExportsAreEachReported) {
  const struct {
    const char* variant;
    bool runs;
    std::size_t messages;
  } cases[] = {{"login", true, 1}, {"logout", false, 1}, {"none", false, 2}};
  for (const auto& c : cases) {
    UseLibrary(c.variant);
    boxes_.shown.clear();
    EXPECT_EQ(Run(), c.runs) << c.variant;
    EXPECT_EQ(boxes_.shown, std::vector<std::string>(c.messages, "Failed to load ZKGESEC.DLL"))
        << c.variant;
    EXPECT_EQ(boxes_.icons, std::vector<plat::TMsgIcon>(c.messages, plat::TMsgIcon::Error));
    boxes_.icons.clear();
    EXPECT_EQ(Count("FakeLogins"), c.runs ? 1 : 0) << c.variant;
    ::dlclose(probe_);
    probe_ = nullptr;
  }
}

TEST_F(SecurityGateTest, MissingLibraryIsReportedAndNothingRuns) {
  UseLibrary("nonexistent");
  EXPECT_FALSE(Run());
  EXPECT_EQ(boxes_.shown, std::vector<std::string>{"Could not initilize ZKGESEC.DLL"});
}

TEST_F(SecurityGateTest, RegistryErrorsLeaveTheStartupUncaught) {
  // The registry key exists but has no FormDirectory value.
  site_.Write("system.reg", "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\NPX_QEL]\r\n");
  try {
    Run();
    FAIL() << "no error";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.Message(), "FormDirectory does not exist in QEL registry key.");
  }
  // With no registry file at all, the startup must also throw, and show no box.
  std::remove((site_ / "system.reg").c_str());
  EXPECT_THROW(Run(), plat::Exception);
  EXPECT_TRUE(boxes_.shown.empty());
}

}  // namespace
}  // namespace qel

// The disk-file seam against names that are not what they seem: links and
// files of other kinds planted under an engine file's name, and the
// permissions a new file takes from its folder.
#include "engine/files/TPhysicalFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/base/ErrorCodes.h"
#include "engine/base/TDataEngine.h"
#include "engine/files/TEngineFile.h"
#include "engine/files/TFileRegistry.h"
#include "engine/testing/FileTestSupport.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::FileExists;
using testing::ReadBytes;
using testing::TTempDir;
using testing::WriteBytes;

// Sets the process's umask for a scope and puts the old one back.
class TUmaskScope {
 public:
  explicit TUmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~TUmaskScope() { ::umask(old_); }
  TUmaskScope(const TUmaskScope&) = delete;
  TUmaskScope& operator=(const TUmaskScope&) = delete;

 private:
  mode_t old_;
};

bool IsLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class PhysicalFileNames : public ::testing::Test {
 protected:
  TDataEngine engine_;
  TTempDir dir_;
  const std::string victim_ = dir_ / "victim";
  const std::string victimBytes_ = "another user's file";
};

// A name that exists in any form is never made anew: not truncated, not
// written through, and reported as existing. The control row shows that a
// free name is made and written.
TEST_F(PhysicalFileNames, ACreateMakesOnlyANewFile) {
  struct TCase {
    const char* what;
    const char* linkTarget;  // the planted name is a link to this, or a plain file when null
    int code;
  };
  const TCase cases[] = {
      {"a free name", "", 0},
      {"a link to another file", "victim", VOREZI_OSEACCES},
      {"a link to nothing", "nothing-yet", VOREZI_OSEACCES},
      {"an existing file", nullptr, VOREZI_OSEACCES},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    WriteBytes(dir / "victim", victimBytes_);
    const std::string name = dir / "people.idx";
    if (c.linkTarget == nullptr) {
      WriteBytes(name, "a table's index");
    } else if (*c.linkTarget != '\0') {
      ASSERT_EQ(::symlink((dir / c.linkTarget).c_str(), name.c_str()), 0);
    }
    const int code = EngineErrorOf([&] {
      TEngineFile f(TFileRegistry::Of(engine_));
      f.SetName(name);
      f.Create();
      f.Write("engine data", 11);
      f.Close();
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(ReadBytes(dir / "victim"), victimBytes_);
    EXPECT_FALSE(FileExists(dir / "nothing-yet"));
    if (c.linkTarget == nullptr) {
      EXPECT_EQ(ReadBytes(name), "a table's index");
    } else if (*c.linkTarget != '\0') {
      EXPECT_TRUE(IsLink(name));
    } else {
      EXPECT_EQ(ReadBytes(name), "engine data");
    }
  }
}

// An existing engine file is opened only when its name is the file itself
// and a regular file; the type comes from the opened descriptor. The FIFO
// row would hang an open that waited for a writer.
TEST_F(PhysicalFileNames, AnOpenTakesOnlyARegularFileByItsOwnName) {
  WriteBytes(victim_, victimBytes_);
  ASSERT_EQ(::symlink(victim_.c_str(), (dir_ / "linked.dat").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ / "fifo.dat").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((dir_ / "folder.dat").c_str(), 0755), 0);
  WriteBytes(dir_ / "plain.dat", "table bytes");
  struct TCase {
    const char* name;
    bool readOnly;
    bool opens;
  };
  for (const TCase& c : {TCase{"plain.dat", false, true}, TCase{"plain.dat", true, true},
                         TCase{"linked.dat", false, false}, TCase{"linked.dat", true, false},
                         TCase{"fifo.dat", false, false}, TCase{"fifo.dat", true, false},
                         TCase{"folder.dat", false, false}}) {
    SCOPED_TRACE(std::string(c.name) + (c.readOnly ? " for reading" : " for writing"));
    TPhysicalFile file(engine_, dir_ / c.name);
    TFileRequest request;
    request.readOnly = c.readOnly;
    const int handle = file.Open(request);
    if (c.opens) {
      EXPECT_GT(handle, 0);
      file.Close(handle);
    } else {
      EXPECT_EQ(handle, -VOREZI_OSEACCES);
      EXPECT_LT(file.Descriptor(), 0);
    }
  }
  EXPECT_EQ(ReadBytes(victim_), victimBytes_);
}

// A new file takes its read and write bits from its folder, the owner's
// always on, and never more than the umask leaves; a sticky folder that
// every user may write to (a shared drop place) gives the owner's alone.
TEST_F(PhysicalFileNames, ANewFileTakesItsModeFromItsFolder) {
  struct TCase {
    mode_t umask;
    mode_t folder;
    mode_t file;
  };
  const TCase cases[] = {
      {022, 0700, 0600}, {022, 0750, 0640}, {022, 0755, 0644}, {022, 0770, 0640},
      {002, 0770, 0660}, {002, 0777, 0664}, {022, 0777, 0644}, {000, 01777, 0600},
      {077, 0755, 0600}, {027, 0755, 0640}, {022, 0500, 0600},
  };
  TUmaskScope keep(022);
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::oct << "umask " << c.umask << ", folder " << c.folder);
    TTempDir dir;
    const std::string folder = dir / "db";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
    {
      TUmaskScope mask(c.umask);
      // Root may create in a folder without its write bit; other users
      // could not, so that row is about the mode alone.
      TEngineFile f(TFileRegistry::Of(engine_));
      f.SetName(folder + "/people.dat");
      f.Create();
      f.Close();
    }
    struct stat st;
    ASSERT_EQ(::stat((folder + "/people.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file);
    ::chmod(folder.c_str(), 0700);
  }
}

}  // namespace
}  // namespace vorezi

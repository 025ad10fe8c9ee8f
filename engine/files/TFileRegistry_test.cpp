/*
 * Drives TFileRegistry on a fresh engine in each test, mostly with a registry built directly
 * rather than through Of. The tests check the registry's lifecycle rules: in-memory files outlive
 * their last handle until deleted or until CloseAllFiles, while temporary files go with their last
 * handle. On disk they check read-only attributes, creates that refuse existing files, and lookup
 * that ignores case except where two entries really differ only in case. Disk tests work inside a
 * TTempDir, and several go through TEngineFile, whose failures EngineErrorOf turns into the engine
 * error code.
 */
#include "engine/files/TFileRegistry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/base/ErrorCodes.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/base/TDataEngine.h"
#include "engine/files/TEngineFile.h"

namespace vorezi {
namespace {

using testing::EngineErrorOf;
using testing::TTempDir;

TEST(FileRegistry, InMemoryFilesLiveInTheRegistryUntilDeletedOrClosedAll) {
  TDataEngine engine;
  // Built directly, so this registry is not installed in the engine; Of would make a separate one.
  TFileRegistry registry{engine};
  TSharedFile shared;
  // Opening an in-memory name that was never created is refused rather than creating it.
  EXPECT_EQ(registry.OpenShared("Memory/people.dat", true, {}, shared), -VOREZI_OSENOENT);
  ASSERT_EQ(registry.CreateShared("Memory/people.dat", true, {}, shared), 0);
  shared.file->Write(shared.handle, "abc", 3);
  ASSERT_EQ(registry.CloseShared(shared.file, shared.handle), 0);
  // The content survives its last handle; names compare without case.
  EXPECT_TRUE(registry.InMemoryFileExists("MEMORY/People.dat"));
  // The reopen finds the same object by case-folded lookup and sees the 3 bytes written before the
  // close.
  ASSERT_EQ(registry.OpenShared("memory/PEOPLE.DAT", true, {}, shared), 0);
  EXPECT_EQ(shared.file->GetSize(), 3);
  // Delete is refused while a handle is open.
  EXPECT_EQ(registry.DeleteShared("memory/people.dat", true), -VOREZI_OSEACCES);
  registry.CloseShared(shared.file, shared.handle);
  // With the handle closed the rename succeeds, and only "Memory/folk.dat" remains registered.
  EXPECT_EQ(registry.RenameShared("Memory/people.dat", "Memory/folk.dat", true), 0);
  // The mask matches the whole key; the result drops both the folder and ".dat", leaving "folk".
  EXPECT_EQ(registry.ListFiles("Memory/*.dat", true, false), std::vector<std::string>{"folk"});
  EXPECT_EQ(registry.DeleteShared("Memory/folk.dat", true), 0);
  // The second delete finds no entry.
  EXPECT_EQ(registry.DeleteShared("Memory/folk.dat", true), -VOREZI_OSENOENT);
  // CloseAllFiles (the engine stops) ends every in-memory file.
  ASSERT_EQ(registry.CreateShared("Memory/t.dat", true, {}, shared), 0);
  registry.CloseAllFiles();
  EXPECT_FALSE(registry.InMemoryFileExists("Memory/t.dat"));
  // The caller still holds the object, yet its handle was closed by CloseAllFiles.
  EXPECT_FALSE(shared.file->HasHandle(shared.handle));
}

TEST(FileRegistry, TemporaryFilesGoWithTheirLastHandle) {
  TTempDir dir;
  TDataEngine engine;
  TFileRegistry registry{engine};
  TFileRequest temporary;
  temporary.temporary = true;
  // Disk and in-memory temporary files are expected to behave the same way.
  for (bool inMemory : {false, true}) {
    std::string name = inMemory ? "Memory/tmp.dat" : dir / "tmp.dat";
    TSharedFile a, b;
    ASSERT_EQ(registry.CreateShared(name, inMemory, temporary, a), 0);
    ASSERT_EQ(registry.OpenShared(name, inMemory, temporary, b), 0);
    registry.CloseShared(a.file, a.handle);
    // After the first close the file still exists because b holds a handle.
    EXPECT_TRUE(registry.Exists(name, inMemory));
    registry.CloseShared(b.file, b.handle);
    // The last close deletes the temporary file and drops its object.
    EXPECT_FALSE(registry.Exists(name, inMemory)) << name;
  }
}

TEST(FileRegistry, ReadOnlyAttributeOpensReadOnlyAndRefusesCreate) {
  TTempDir dir;
  std::string path = dir / "ro.qeldat";
  testing::WriteBytes(path, "keep");
  // Taking write permission from everyone gives the file its read-only attribute.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TDataEngine engine;
  TFileRegistry registry{engine};
  TEngineFile file(registry);
  file.SetName(path);
  file.Open();  // no error, even though write access was asked for
  EXPECT_TRUE(file.ReadOnly());
  EXPECT_TRUE(file.ReadOnlyByAttribute());
  // The write is refused with the engine's write error.
  EXPECT_EQ(EngineErrorOf([&] { file.WriteAt(0, "x", 1); }), VOREZI_WRITEERR);
  // A second user shares the read-only system handle and learns of it.
  TEngineFile second(registry);
  second.SetName(path);
  second.Open();
  EXPECT_TRUE(second.ReadOnly());
  EXPECT_TRUE(second.ReadOnlyByAttribute());
  file.Close();
  second.Close();
  TEngineFile creator(registry);
  creator.SetName(path);
  // Create refuses the existing read-only file, and its content stays intact.
  EXPECT_EQ(EngineErrorOf([&] { creator.Create(); }), VOREZI_OSEACCES);
  EXPECT_EQ(testing::ReadBytes(path), "keep");
}

// A disk create makes only new files: an existing one is refused whether
// or not the caller asked, and keeps its content.
TEST(FileRegistry, CreateRefusesAnExistingDiskFile) {
  TTempDir dir;
  std::string path = dir / "t.dat";
  testing::WriteBytes(path, "old content");
  TDataEngine engine;
  TFileRegistry registry{engine};
  TEngineFile file(registry);
  file.SetName(path);
  for (const bool mustNotExist : {true, false}) {
    // Both values of mustNotExist are refused the same way, and the failed create leaves the file
    // object closed.
    EXPECT_EQ(EngineErrorOf([&] { file.Create(mustNotExist); }), VOREZI_OSEACCES) << mustNotExist;
    EXPECT_EQ(testing::ReadBytes(path), "old content") << mustNotExist;
    EXPECT_FALSE(file.IsOpen());
  }
  // A missing file: Open gives 11010, Create makes it.
  TEngineFile missing(registry);
  missing.SetName(dir / "none/x.dat");
  // A file in a missing folder can be neither opened nor created: both calls give the not-found
  // code.
  EXPECT_EQ(EngineErrorOf([&] { missing.Open(); }), VOREZI_OSENOENT);
  EXPECT_EQ(EngineErrorOf([&] { missing.Create(); }), VOREZI_OSENOENT);
  missing.SetName(dir / "new.dat");
  missing.Create(true);
  EXPECT_TRUE(testing::FileExists(dir / "new.dat"));
}

TEST(FileRegistry, DiskFilesAreFoundRenamedAndListedWithoutRegardToCase) {
  TTempDir dir;
  testing::WriteBytes(dir / "People.QELDAT", "p");
  testing::WriteBytes(dir / "family.qeldat", "f");
  testing::WriteBytes(dir / "family.qelidx", "i");
  TDataEngine engine;
  TFileRegistry registry{engine};
  TEngineFile file(registry);
  // The name differs in case from the entry on disk.
  file.SetName(dir / "people.qeldat");
  EXPECT_TRUE(file.Exists());
  file.Open();
  // The shared object carries the on-disk spelling found by resolution.
  EXPECT_EQ(file.SharedFile()->Name(), dir / "People.QELDAT");
  file.Close();
  // The mask's extension matches without regard to case. The expected order puts "family" before
  // "People", which plain byte order would reverse.
  EXPECT_EQ(registry.ListFiles(dir / "*.QELDAT", false, false),
            (std::vector<std::string>{"family", "People"}));
  EXPECT_EQ(registry.ListFiles(dir / "fam*", false, true),
            (std::vector<std::string>{"family.qeldat", "family.qelidx"}));
  // Renaming never replaces an existing file.
  EXPECT_EQ(registry.RenameShared(dir / "family.qeldat", dir / "people.QELDAT", false),
            -VOREZI_OSEACCES);
  // The old name, given in a different case, is still found on disk.
  EXPECT_EQ(registry.RenameShared(dir / "FAMILY.qeldat", dir / "folk.qeldat", false), 0);
  EXPECT_TRUE(testing::FileExists(dir / "folk.qeldat"));
  // After the rename, the delete is found under an upper-case spelling; the repeat finds nothing.
  EXPECT_EQ(registry.DeleteShared(dir / "FOLK.QELDAT", false), 0);
  EXPECT_EQ(registry.DeleteShared(dir / "folk.qeldat", false), -VOREZI_OSENOENT);
}

TEST(FileRegistry, DiskFilesThatReallyDifferOnlyInCaseAreTwoFiles) {
  TTempDir dir;
  testing::WriteBytes(dir / "lock.lck", "lower");
  // Two entries that differ only in case need a file system that tells case apart.
  testing::WriteBytes(dir / "LOCK.LCK", "UPPER!");
  TDataEngine engine;
  TFileRegistry registry{engine};
  TSharedFile lower, upper;
  ASSERT_EQ(registry.OpenShared(dir / "lock.lck", false, {}, lower), 0);
  ASSERT_EQ(registry.OpenShared(dir / "LOCK.LCK", false, {}, upper), 0);
  // Resolution keeps the two names apart, so there are two objects, each with its own size.
  EXPECT_NE(lower.file, upper.file);
  EXPECT_EQ(registry.PhysicalCount(), 2u);
  EXPECT_EQ(lower.file->GetSize(), 5);
  EXPECT_EQ(upper.file->GetSize(), 6);
  registry.CloseShared(lower.file, lower.handle);
  registry.CloseShared(upper.file, upper.handle);
}

TEST(FileRegistry, EachEngineOwnsItsOwnRegistry) {
  TDataEngine first, second;
  TFileRegistry& registry = TFileRegistry::Of(first);
  EXPECT_EQ(&TFileRegistry::Of(first), &registry);
  EXPECT_EQ(first.FileRegistry(), &registry);
  EXPECT_EQ(&registry.Engine(), &first);
  // A second engine gets a registry of its own.
  EXPECT_NE(&TFileRegistry::Of(second), &registry);
}

}  // namespace
}  // namespace vorezi

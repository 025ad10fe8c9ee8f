// A table's files reach the engine they were made through: its signature is
// stamped in both headers, and its registry, not the process's, holds them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/TDataEngine.h"
#include "engine/cache/TPlainTableHooks.h"
#include "engine/crypto/TMD5.h"
#include "engine/data/TDataFile.h"
#include "engine/files/TFileRegistry.h"
#include "engine/index/TIndexFile.h"
#include "engine/testing/FileTestSupport.h"
#include "engine/testing/TTestSession.h"

namespace vorezi {
namespace {

// Creates a data file and an index file through a separate engine that has its own signature. It
// then checks that the local engine's registry holds both files while the process engine's count
// stays the same, and that bytes 9 to 24 of each file equal the MD5 digest of the local signature.
TEST(TableFiles, ATableMadeThroughAnEngineCarriesThatEnginesSignature) {
  testing::TTempDir dir;
  const std::string signature = "LOCAL SITE \xB6\xA7";
  TDataEngine local;
  local.SetSignature(signature);
  TFileRegistry& registry = TFileRegistry::Of(local);
  const std::size_t processFilesBefore = TFileRegistry::Of(TDataEngine::Instance()).PhysicalCount();
  {
    testing::TTestSession session(local);
    TPlainTableHooks hooks("people");
    TDataFile data(session, &hooks, registry);
    data.SetName(dir / "people.dat");
    data.CreateDataFile();
    data.SetFieldDescriptors({TFieldDescriptor::Make("Name", kFieldTypeString, 0, 20)});
    data.WriteHeader(true);
    data.WriteDescriptors();
    TIndexFile index(&hooks, registry);
    index.SetName(dir / "people.idx");
    index.SetFields(&data.Fields());
    index.CreateIndexFile();
    EXPECT_EQ(registry.PhysicalCount(), 2u);
    EXPECT_EQ(TFileRegistry::Of(TDataEngine::Instance()).PhysicalCount(), processFilesBefore);
    index.Close();
    data.Close();
  }
  const TMD5Digest expected = TMD5::Digest(signature);
  // Guards the test: if both digests matched, the header check could pass even with the default
  // engine.
  ASSERT_NE(expected, TMD5::Digest(kDefaultEngineSignature));
  for (const char* name : {"people.dat", "people.idx"}) {
    const std::string bytes = testing::ReadBytes(dir / name);
    // 25 is the offset of 9 plus the 16 digest bytes.
    ASSERT_GE(bytes.size(), 25u) << name;
    EXPECT_EQ(std::memcmp(bytes.data() + 9, expected.data(), 16), 0) << name;
  }
  // Setting a signature on the local engine leaves the process engine's digest at the default.
  EXPECT_EQ(TDataEngine::Instance().SignatureDigest(), TMD5::Digest(kDefaultEngineSignature));
}

}  // namespace
}  // namespace vorezi

// A test aid in the seam to the operating system: while it records, every
// change the engine makes to files on disk (a file made, bytes written, a
// length set, a file synced, renamed or deleted) is kept in order with its
// bytes, so that a test can build the states that a power loss during those
// changes could leave on disk: what reached the disk before each sync is
// kept, what came after may be lost, reordered or torn.
//
// Thread contract: Note may be called from any thread; Start and Stop by
// the one test that records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorezi {

struct TFileChange {
  enum class TKind : std::uint8_t {
    Create,    // a new, empty file
    Write,     // `bytes` at `offset`
    Truncate,  // the length set to `offset`
    Sync,      // the file's data made durable
    Rename,    // `name` became `target` (no file of that name was there)
    Replace,   // `name` renamed over `target`, the folder synced
    Delete,
  };
  TKind kind = TKind::Write;
  std::string name;
  std::string target;
  std::int64_t offset = 0;
  std::string bytes;
};

class TFileJournal {
 public:
  // Forgets what was recorded and records from now on.
  static void Start();
  // Stops recording and gives what was recorded.
  static std::vector<TFileChange> Stop();
  // The number of changes recorded so far.
  static std::size_t Count();
  // Called by the seam after each change that succeeded; one relaxed load
  // when nothing records.
  static void Note(TFileChange::TKind kind, const std::string& name, std::int64_t offset = 0,
                   const void* bytes = nullptr, std::size_t length = 0,
                   const std::string& target = {});
};

}  // namespace vorezi

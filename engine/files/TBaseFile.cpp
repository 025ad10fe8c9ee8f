/*
 * Holds the part of a shared file that every kind has: its name, its handles with their numbers,
 * and its range locks. The public readers take the recursive guard. AddHandle, FindHandle and
 * RemoveHandle take no lock themselves and rely on their caller holding it.
 */
#include "engine/files/TBaseFile.h"

#include <algorithm>

namespace vorezi {

TBaseFile::TBaseFile(std::string name) : name_(std::move(name)) {}

TBaseFile::~TBaseFile() = default;

std::string TBaseFile::Name() {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  return name_;
}

int TBaseFile::OpenCount() {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  return static_cast<int>(handles_.size());
}

bool TBaseFile::HasHandle(int handle) {
  std::lock_guard<std::recursive_mutex> hold(guard_);
  return FindHandle(handle) != nullptr;
}

void TBaseFile::TakeRequest(const TFileRequest& request) {
  // A file that cannot be written stays read-only even when the request asks to write.
  readOnly_ = request.readOnly || !CanWrite();
  exclusive_ = request.exclusive;
  hidden_ = request.hidden;
  temporary_ = request.temporary;
}

int TBaseFile::AddHandle() {
  // Numbers rise from 1 and are never reused, so a number kept after its close finds no handle.
  handles_.push_back(THandle{++lastHandle_, 0});
  return lastHandle_;
}

TBaseFile::THandle* TBaseFile::FindHandle(int handle) {
  for (THandle& h : handles_) {
    if (h.number == handle) return &h;
  }
  return nullptr;
}

bool TBaseFile::RemoveHandle(int handle, std::vector<TRangeLockList::Range>* released) {
  auto it = std::find_if(handles_.begin(), handles_.end(),
                         [handle](const THandle& h) { return h.number == handle; });
  if (it == handles_.end()) return false;
  handles_.erase(it);
  // The handle's ranges are released even when the caller does not want them listed.
  std::vector<TRangeLockList::Range> ranges = locks_.ReleaseHandle(handle);
  if (released != nullptr) *released = std::move(ranges);
  return true;
}

// The base knows no holder and gives an empty phrase.
std::string TBaseFile::LockHolder(std::int64_t, std::int64_t) { return {}; }

}  // namespace vorezi

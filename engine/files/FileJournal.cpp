/*
 * Keeps each change reported through Note while recording is on, in one process-wide list under a
 * mutex; Start clears the list and switches recording on, and Stop switches it off and hands the
 * list over.
 */
#include "engine/files/FileJournal.h"

#include <atomic>
#include <mutex>

namespace vorezi {

namespace {

std::atomic<bool> recording{false};
std::mutex guard;
std::vector<TFileChange> changes;

}  // namespace

void TFileJournal::Start() {
  std::lock_guard<std::mutex> hold(guard);
  changes.clear();
  recording = true;
}

std::vector<TFileChange> TFileJournal::Stop() {
  std::lock_guard<std::mutex> hold(guard);
  recording = false;
  // Whatever the moved-from list still holds is cleared by the next Start.
  return std::move(changes);
}

std::size_t TFileJournal::Count() {
  std::lock_guard<std::mutex> hold(guard);
  return changes.size();
}

void TFileJournal::Note(TFileChange::TKind kind, const std::string& name, std::int64_t offset,
                        const void* bytes, std::size_t length, const std::string& target) {
  if (!recording.load(std::memory_order_relaxed)) return;
  TFileChange change;
  change.kind = kind;
  change.name = name;
  change.target = target;
  change.offset = offset;
  // The copy is made before the lock is taken, to keep the held section short.
  if (bytes != nullptr) change.bytes.assign(static_cast<const char*>(bytes), length);
  std::lock_guard<std::mutex> hold(guard);
  // Recording is checked again under the lock, so a change noted while Stop runs is dropped.
  if (recording) changes.push_back(std::move(change));
}

}  // namespace vorezi

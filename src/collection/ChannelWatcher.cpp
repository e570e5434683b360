/*
 * Turns each channel into a folder to watch and a file name to match, then runs a thread that
 * waits on those folders and calls the change callback. Each round either reads inotify notices
 * and checks their names against the targets, or, on timeout, re-adds missing watches and compares
 * each channel file's signature with the last one stored. The constructor fills the targets and
 * folders and takes the first signatures before the thread starts; after that only the thread uses
 * them.
 */
#include "collection/ChannelWatcher.h"

#include <algorithm>
#include <cctype>

#include "platform/File.h"
#include "support/Log.h"

namespace zor {

namespace {

// The cast to unsigned char keeps bytes above 127 inside tolower's defined range.
std::string Lower(std::string AText) {
  std::transform(AText.begin(), AText.end(), AText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return AText;
}

}  // namespace

TChannelWatcher::TChannelWatcher(TChannelStore AStore, std::vector<std::string> AChannels,
                                 std::function<void()> AOnChange, TOptions AOptions)
    : FStore(std::move(AStore)), FOnChange(std::move(AOnChange)), FOptions(AOptions), FWatch(AOptions.UseInotify) {
  for (std::string& channel : AChannels) {
    TTarget target;
    // A file path matches its exact name in its own folder; a bare channel name matches its stem
    // with .evtx or .xml in the store root.
    if (TChannelStore::IsFilePath(channel)) {
      const std::filesystem::path file(channel);
      target.Directory = file.parent_path().string();
      target.Name = Lower(file.filename().string());
    } else {
      target.Directory = FStore.Root().string();
      target.Stem = Lower(TChannelStore::FileStem(channel));
    }
    // Channels in one folder share one entry; -1 marks it as not yet watched.
    if (std::none_of(FDirectories.begin(), FDirectories.end(),
                     [&](const TDirectory& d) { return d.Path == target.Directory; }))
      FDirectories.push_back({target.Directory, -1});
    target.Channel = std::move(channel);
    FTargets.push_back(std::move(target));
  }
  AddWatches();
  (void)CompareSignatures();
  FThread = std::thread([this] { Run(); });
}

TChannelWatcher::~TChannelWatcher() {
  FWatch.Stop();
  FThread.join();
}

void TChannelWatcher::AddWatches() {
  bool all = true;
  for (TDirectory& directory : FDirectories) {
    // Only folders without a watch are retried. One failure leaves FAllWatched false, so rounds
    // use the shorter poll interval.
    if (directory.Watch < 0) directory.Watch = FWatch.Add(directory.Path);
    all = all && directory.Watch >= 0;
  }
  FAllWatched.store(all);
}

bool TChannelWatcher::NameMatches(const std::string& ADirectory, const std::string& AName) const {
  const std::string name = Lower(AName);
  for (const TTarget& target : FTargets) {
    if (target.Directory != ADirectory) continue;
    // Example: the stem "security" matches "Security.evtx" or "SECURITY.XML", but not
    // "security.evtx.bak".
    if (!target.Name.empty() ? name == target.Name : (name == target.Stem + ".evtx" || name == target.Stem + ".xml"))
      return true;
  }
  return false;
}

bool TChannelWatcher::CompareSignatures() {
  bool changed = false;
  for (TTarget& target : FTargets) {
    std::string signature;
    try {
      const TChannelStore::TLocation location = FStore.Locate(target.Channel);
      const std::optional<TFileIdentity> info =
          location.Exists ? TFile::IdentityOf(location.File.string()) : std::nullopt;
      // A missing or unreadable file leaves an empty signature, so its appearing or vanishing
      // counts as a change.
      if (info)
        signature = location.File.string() + '|' + std::to_string(info->Device) + '|' + std::to_string(info->Inode) +
                    '|' + std::to_string(info->Size) + '|' + std::to_string(info->ModifiedSeconds) + '.' +
                    std::to_string(info->ModifiedNanoseconds);
    } catch (const EZorError&) {
      // A name the store rejects never gets a file: nothing to compare.
    }
    if (signature != target.Signature) {
      target.Signature = std::move(signature);
      changed = true;
    }
  }
  return changed;
}

void TChannelWatcher::HandleNotices() {
  bool changed = false;
  FWatch.ReadNotices([&](const TDirectoryWatch::TNotice& ANotice) {
    // An overflow means notices were lost, so a change is assumed.
    if (ANotice.Overflow) {
      changed = true;
      return;
    }
    const auto directory = std::find_if(FDirectories.begin(), FDirectories.end(),
                                        [&](const TDirectory& d) { return d.Watch == ANotice.Watch; });
    if (directory == FDirectories.end()) return;
    if (ANotice.FolderGone) {
      // The folder went away: poll until it is back, then watch it again.
      directory->Watch = -1;
      FAllWatched.store(false);
      changed = true;
      return;
    }
    if (!ANotice.Name.empty() && NameMatches(directory->Path, ANotice.Name)) changed = true;
  });
  if (changed) FOnChange();
}

void TChannelWatcher::Run() {
  while (true) {
    // A round that fails (a folder that cannot be read, no memory) is logged
    // and the next one goes on: the thread ends only when stopped.
    try {
      if (!WatchRound()) return;
    } catch (const std::exception& e) {
      LogError("[ChannelWatcher] %s", e.what());
    }
  }
}

bool TChannelWatcher::WatchRound() {
  const auto interval = FAllWatched.load() ? FOptions.SafetyInterval : FOptions.PollInterval;
  switch (FWatch.Wait(interval)) {
    case TDirectoryWatch::TWaitResult::wrStop: return false;
    // Notices skip the file comparison; only a timeout compares files and retries watches.
    case TDirectoryWatch::TWaitResult::wrNotices: HandleNotices(); return true;
    case TDirectoryWatch::TWaitResult::wrTimeout: break;
  }
  const bool wasWatched = FAllWatched.load();
  AddWatches();
  // The callback fires when the last folder gets its watch back, since files may have changed
  // between the last comparison and the new watch.
  const bool newlyWatched = !wasWatched && FAllWatched.load();
  if (CompareSignatures() || newlyWatched) FOnChange();
  return true;
}

}  // namespace zor

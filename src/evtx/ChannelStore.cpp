/*
 * Maps channel names to files under a root folder and reads those files as record sources. Locate
 * turns a name into a .evtx or .xml path: exact names first, then a scan that ignores letter case
 * and prefers .evtx. OpenChannel wraps the name in TChannelSource, which calls Locate again on
 * each call. When the file or its kind changes, it swaps in a new TEvtxSource or XML source and
 * carries its last place over. TEvtxSource opens its TEvtxReader lazily, positions it after FAfter
 * only when needed, and refreshes it at most once per Read. ReaderChannelProblem vets names and
 * links before a reader gets a channel, and Channels lists the root, sorted and without repeats.
 */
#include "evtx/ChannelStore.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "evtx/EventQuery.h"
#include "evtx/EvtxReader.h"
#include "evtx/XmlChannel.h"

namespace zor {

namespace {

constexpr std::string_view EvtxExtension = ".evtx";
constexpr std::string_view XmlExtension = ".xml";

// Compares the tail with SameChannelName, so an extension matches the same way channel names do.
bool EndsWithIgnoringCase(std::string_view AText, std::string_view ASuffix) {
  return AText.size() >= ASuffix.size() && SameChannelName(AText.substr(AText.size() - ASuffix.size()), ASuffix);
}

void ReplaceAll(std::string& AText, std::string_view AFrom, std::string_view ATo) {
  // The next search starts past the inserted text, so it is never scanned again: "a/b/c" becomes
  // "a%4b/c" with the next search from 3, finding the "/" at 4.
  for (size_t at = AText.find(AFrom); at != std::string::npos; at = AText.find(AFrom, at + ATo.size()))
    AText.replace(at, AFrom.size(), ATo);
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool IsFile(const std::filesystem::path& APath) {
  std::error_code error;
  return std::filesystem::is_regular_file(APath, error);
}

// Follows a channel wherever the store finds its file at each call: a file
// that appears later, or as the other kind, gets a new reader, which goes on
// after the last record read from the one before (or as the start asked).
class TChannelSource final : public IRecordSource {
 public:
  TChannelSource(TChannelStore AStore, std::string AChannel) : FStore(std::move(AStore)), FChannel(std::move(AChannel)) {}

  // Without a source, clearing FAfter is enough: the source Current opens later starts at the
  // oldest record.
  void StartAtOldest() override {
    FAfter.reset();
    if (FSource) FSource->StartAtOldest();
  }

  // Current opens the file now, and the returned place is kept as FAfter so that a reader opened
  // later for a replaced file resumes after it.
  std::optional<TRecordPlace> StartAtEnd() override {
    FAfter.reset();
    IRecordSource* source = Current();
    if (source) FAfter = source->StartAtEnd();
    return FAfter;
  }

  // With no source yet, only FAfter is kept; Current applies it to the reader it opens.
  void StartAfter(const TRecordPlace& APlace) override {
    FAfter = APlace;
    if (FSource) FSource->StartAfter(APlace);
  }

  size_t Read(size_t AMax, std::vector<TChannelRecord>& ARecords) override {
    IRecordSource* source = Current();
    if (!source) return 0;
    const size_t count = source->Read(AMax, ARecords);
    // ARecords may already hold earlier entries, but with count > 0 its last entry is the last one
    // just read.
    if (count > 0) FAfter = ARecords.back().Place();
    return count;
  }

 private:
  IRecordSource* Current() {
    const TChannelStore::TLocation location = FStore.Locate(FChannel);
    if (!location.Exists) return nullptr;
    // A change of path or kind (say C.xml replaced by C.evtx) opens a new source; StartAfter makes
    // it resume after the last record read, or it starts at the oldest when nothing was read.
    if (!FSource || location.File != FFile || location.Kind != FKind) {
      FSource = location.Kind == TChannelStore::TChannelKind::ckXml ? OpenXmlSource(location.File)
                                                                    : OpenEvtxSource(location.File);
      FFile = location.File;
      FKind = location.Kind;
      if (FAfter) FSource->StartAfter(*FAfter);
    }
    return FSource.get();
  }

  const TChannelStore FStore;
  const std::string FChannel;
  std::unique_ptr<IRecordSource> FSource;
  std::filesystem::path FFile;
  TChannelStore::TChannelKind FKind = TChannelStore::TChannelKind::ckXml;
  std::optional<TRecordPlace> FAfter;  // the last record read, or the place to start after
};

// An .evtx file read in file order (TEvtxReader with EveryRecord). At the
// end of what it holds, the file is looked at again once per call, and
// reading goes on after the last record read: found at its place, or by its
// id when the file was replaced or wrapped over it.
class TEvtxSource final : public TFileRecordSource {
 public:
  explicit TEvtxSource(std::filesystem::path AFile) : FFile(std::move(AFile)) {}

  std::optional<TRecordPlace> StartAtEnd() override {
    FAfter.reset();
    FPositioned = false;
    try {
      if (FReader) FReader->Refresh();
      else FReader = Open();
    } catch (const EEvtxFileError&) {
      // A file being replaced or written leaves the reader unset, and nothing is returned; Read
      // later opens it and, with FAfter empty, starts at the oldest record.
      if (!Settling()) throw;
      FReader.reset();
    }
    if (!FReader) return std::nullopt;
    // The last record's place becomes FAfter, so Position, after any refresh or reopening, resumes
    // after it.
    if (const std::optional<TEvtxPlace> last = FReader->SeekEnd()) FAfter = TRecordPlace{last->RecordId, last->FileOffset};
    FPositioned = true;
    return FAfter;
  }

  size_t Read(size_t AMax, std::vector<TChannelRecord>& ARecords) override {
    if (AMax == 0) return 0;
    bool refreshed = false;
    if (!FReader) {
      FReader = Open();
      if (!FReader) return 0;
      // A reader just opened already sees the file as it is now, so this call does not refresh it.
      refreshed = true;
    }
    if (!FPositioned) Position();
    size_t count = 0;
    TEvtxRecord record;
    while (count < AMax) {
      if (!FReader->Next(record)) {
        // Nothing more as the file was last seen: look at it again once.
        if (refreshed || count > 0) break;
        try {
          FReader->Refresh();
        } catch (const EEvtxFileError&) {
          if (!Settling()) throw;
          FReader.reset();  // opened afresh once the file is back
          FPositioned = false;
          break;
        }
        refreshed = true;
        // After a refresh the file may have been replaced or wrapped, so the reader is placed
        // after FAfter again.
        Position();
        continue;
      }
      ARecords.push_back({record.RecordId, record.WrittenTime, record.FileOffset, std::string(record.Xml)});
      // FAfter follows each record handed out, so a later reposition resumes after exactly that
      // record.
      FAfter = ARecords.back().Place();
      ++count;
    }
    return count;
  }

 private:
  // Moves the reader after FAfter (before the first record without it).
  void Position() {
    FPositioned = true;
    if (!FAfter) {
      FReader->SeekAfter(0);
      return;
    }
    // The offset is tried first; when the file no longer holds that id there, or the place has no
    // offset, the reader falls back to the id alone.
    if (FAfter->Offset && FReader->SeekAfterPlace({*FAfter->Offset, FAfter->RecordId})) return;
    FReader->SeekPastRecordId(FAfter->RecordId);
  }

  std::unique_ptr<TEvtxReader> Open() const {
    TEvtxReaderOptions options;
    options.EveryRecord = true;
    try {
      return std::make_unique<TEvtxReader>(FFile.string(), std::move(options));
    } catch (const EEvtxFileError&) {
      // A settling file gives no reader, and Read then returns 0 instead of throwing.
      if (Settling()) return nullptr;
      throw;
    }
  }

  // A file that is missing or shorter than its header is being replaced or
  // written: no records now, and no error.
  bool Settling() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(FFile, error);
    return error || size < HeaderBytes;
  }

  static constexpr uintmax_t HeaderBytes = 4096;

  const std::filesystem::path FFile;
  std::unique_ptr<TEvtxReader> FReader;
};

}  // namespace

// For example, "App/Operational" becomes "App%4Operational".
std::string TChannelStore::FileStem(std::string_view AChannel) {
  std::string stem(AChannel);
  ReplaceAll(stem, "/", "%4");
  return stem;
}

// Strips one extension, ignoring case, then undoes FileStem: "App%4Operational.EVTX" gives
// "App/Operational".
std::string TChannelStore::ChannelOf(std::string_view AFileName) {
  if (EndsWithIgnoringCase(AFileName, EvtxExtension)) AFileName.remove_suffix(EvtxExtension.size());
  else if (EndsWithIgnoringCase(AFileName, XmlExtension)) AFileName.remove_suffix(XmlExtension.size());
  std::string channel(AFileName);
  ReplaceAll(channel, "%4", "/");
  return channel;
}

TChannelStore TChannelStore::ForComputer(std::string_view AComputer) const {
  // Rejects names that are not a single folder name inside the root: empty, "." or "..", or
  // holding "/" or NUL.
  if (AComputer.empty() || AComputer == "." || AComputer == ".." ||
      AComputer.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
    throw EChannelError("'" + std::string(AComputer) + "' is not a computer name");
  return TChannelStore(FRoot / std::string(AComputer));
}

namespace {

// Whether APath, with every link followed, lies in AFolder (links followed too).
bool StaysUnder(const std::filesystem::path& APath, const std::filesystem::path& AFolder) {
  std::error_code error;
  // weakly_canonical follows links along the part of the path that exists; any error counts as
  // leaving the folder.
  const std::filesystem::path folder = std::filesystem::weakly_canonical(AFolder, error);
  if (error) return false;
  const std::filesystem::path path = std::filesystem::weakly_canonical(APath, error);
  if (error) return false;
  // Compares path elements, not characters: root /logs holds /logs/A.evtx, but /logs2/A.evtx fails
  // at "logs2".
  const auto [end, unused] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  (void)unused;
  return end == folder.end();
}

std::string NamePartProblem(std::string_view AWhat, std::string_view AName) {
  // AWhat only selects the message for an absolute path.
  if (TChannelStore::IsFilePath(AName)) return AWhat == "path" ? "an absolute path is not a channel" : "not a computer name";
  if (AName.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
    return "a backslash, colon or NUL character has no place in a channel or computer name";
  // start may equal the size, so a part after a trailing "/" is checked too; "a/../b" yields the
  // parts "a" and "..", and is refused. The loop ends when start passes the size.
  for (size_t start = 0; start <= AName.size();) {
    const size_t end = std::min(AName.find('/', start), AName.size());
    const std::string_view part = AName.substr(start, end - start);
    if (part == "." || part == "..") return "\"" + std::string(part) + "\" leads out of the event log root";
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string TChannelStore::ReaderChannelProblem(std::string_view AComputer, std::string_view AChannel) const {
  if (AChannel.empty()) return "no channel";
  // With FFilesToo, an absolute path of this computer skips every check below.
  if (FFilesToo && AComputer.empty() && IsFilePath(AChannel)) return {};
  std::string problem = NamePartProblem("path", AChannel);
  if (problem.empty() && !AComputer.empty()) problem = NamePartProblem("winHost", AComputer);
  if (!problem.empty()) return problem;
  try {
    // ForComputer and Locate throw EChannelError for bad names; the catch turns that into the
    // returned message.
    const TChannelStore store = AComputer.empty() ? *this : ForComputer(AComputer);
    const TLocation location = store.Locate(AChannel);
    // The check also applies when the file does not exist yet, because weakly_canonical accepts
    // missing trailing parts.
    if (!StaysUnder(location.File, FRoot)) return "its file is a link that leads out of the event log root";
  } catch (const EZorError& e) {
    return e.what();
  }
  return {};
}

bool TChannelStore::IsFilePath(std::string_view AChannel) {
  // A leading "/" counts even where the platform would not call the path absolute.
  return !AChannel.empty() && (AChannel.front() == '/' || std::filesystem::path(AChannel).is_absolute());
}

TChannelStore::TLocation TChannelStore::Locate(std::string_view AChannel) const {
  if (AChannel.empty()) throw EChannelError("empty channel name");
  if (AChannel.find('\0') != std::string_view::npos) throw EChannelError("channel name holds a NUL character");
  if (IsFilePath(AChannel)) {
    const std::filesystem::path file{std::string(AChannel)};
    // The kind of an absolute path follows from its extension only; Exists tells whether it is a
    // regular file now.
    const TChannelKind kind = EndsWithIgnoringCase(AChannel, XmlExtension) ? TChannelKind::ckXml : TChannelKind::ckEvtx;
    return {file, kind, IsFile(file)};
  }
  const std::string stem = FileStem(AChannel);
  if (stem == "." || stem == "..") throw EChannelError("'" + stem + "' is not a channel name");
  // The exact spellings are tried first, .evtx before .xml, so the directory is scanned only when
  // neither exists.
  for (const auto& [extension, kind] : {std::pair{EvtxExtension, TChannelKind::ckEvtx}, std::pair{XmlExtension, TChannelKind::ckXml}}) {
    const std::filesystem::path file = FRoot / (stem + std::string(extension));
    if (IsFile(file)) return {file, kind, true};
  }
  // Windows channel and file names ignore letter case.
  std::error_code error;
  std::optional<TLocation> xmlMatch;
  // A listing error ends the scan quietly, and the channel is then reported as missing.
  for (std::filesystem::directory_iterator it(FRoot, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const bool evtx = EndsWithIgnoringCase(name, EvtxExtension);
    if (!evtx && !EndsWithIgnoringCase(name, XmlExtension)) continue;
    const std::string_view nameStem =
        std::string_view(name).substr(0, name.size() - (evtx ? EvtxExtension.size() : XmlExtension.size()));
    if (!SameChannelName(nameStem, stem) || !IsFile(it->path())) continue;
    // An .evtx match returns at once, while an .xml match is only remembered, so .evtx wins
    // whatever the directory order.
    if (evtx) return {it->path(), TChannelKind::ckEvtx, true};
    xmlMatch = TLocation{it->path(), TChannelKind::ckXml, true};
  }
  if (xmlMatch) return *xmlMatch;
  // Nothing found: the place where the XML channel would be created, with the name's own spelling.
  return {FRoot / (stem + std::string(XmlExtension)), TChannelKind::ckXml, false};
}

std::vector<std::string> TChannelStore::Channels() const {
  std::error_code error;
  std::filesystem::directory_iterator it(FRoot, error);
  if (error) throw EChannelError("cannot list the event log folder " + FRoot.string() + ": " + error.message());
  std::vector<std::string> channels;
  // The loop stops on an increment error, which the check after it reports.
  for (std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!EndsWithIgnoringCase(name, EvtxExtension) && !EndsWithIgnoringCase(name, XmlExtension)) continue;
    if (!IsFile(it->path())) continue;
    channels.push_back(ChannelOf(name));
  }
  if (error) throw EChannelError("cannot list the event log folder " + FRoot.string() + ": " + error.message());
  // Letter case ignored, then exact, so that the order and which spelling
  // stays for a name present twice do not depend on the directory's order.
  std::sort(channels.begin(), channels.end(), [](const std::string& A, const std::string& B) {
    const bool less = std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) < std::tolower(static_cast<unsigned char>(b));
    });
    // Equal ignoring case, byte order decides: "App" sorts before "app" because 'A' < 'a'.
    return less || (SameChannelName(A, B) && A < B);
  });
  // std::unique removes only adjacent repeats, so it relies on the sort, and the first spelling of
  // each run is kept.
  channels.erase(std::unique(channels.begin(), channels.end(),
                             [](const std::string& A, const std::string& B) { return SameChannelName(A, B); }),
                 channels.end());
  return channels;
}

std::optional<TRecordSpan> TChannelStore::RecordSpan(std::string_view AChannel) const {
  const TLocation location = Locate(AChannel);
  if (!location.Exists) return std::nullopt;
  if (location.Kind == TChannelKind::ckXml) return TXmlChannel::RecordSpan(location.File);
  // Opening a reader reads the file header and the chunk headers only.
  const TEvtxReader reader(location.File.string());
  const TEvtxFileInfo& info = reader.FileInfo();
  // A highest id of 0 is treated as a file with no records.
  if (info.HighestRecordId == 0) return std::nullopt;
  return TRecordSpan{info.LowestRecordId, info.HighestRecordId};
}

std::unique_ptr<IRecordSource> TChannelStore::OpenChannel(std::string_view AChannel) const {
  (void)Locate(AChannel);  // reject names that cannot be channels now, not at the first read
  // The source gets its own copy of the store and name, so it does not depend on this store
  // outliving it.
  return std::make_unique<TChannelSource>(*this, std::string(AChannel));
}

std::unique_ptr<IRecordSource> OpenEvtxSource(const std::filesystem::path& AFile) {
  // Does no I/O; the file is first opened by StartAtEnd or Read.
  return std::make_unique<TEvtxSource>(AFile);
}

}  // namespace zor

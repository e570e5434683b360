/*
 * Implements how a subscription hands out events. The constructor opens a record source for each
 * channel, starts the watcher, and then positions each cursor according to the start mode. Next
 * first fills each cursor's pending queue with records the query selects. It then repeatedly takes
 * the pending record with the earliest written time across all cursors and moves that cursor's
 * delivered place forward. All cursor work runs under FLock, so callers of Next are serialised.
 */
#include "collection/EvtSubscription.h"

#include "collection/EventXml.h"

#include <algorithm>

namespace zor {

TEvtSubscription::TEvtSubscription(const TChannelStore& AStore, std::vector<std::string> AChannels,
                                   std::unique_ptr<TEventQuery> AQuery, TStart AStart, TEvtBookmark* ABookmark,
                                   std::function<void()> AOnChange, bool AKeepSystem, TChannelWatcher::TOptions AWatchOptions)
    : FQuery(std::move(AQuery)), FKeepSystem(AKeepSystem) {
  TCriticalSectionGuard guard(FLock);
  for (const std::string& channel : AChannels) FCursors.push_back({channel, AStore.OpenChannel(channel), {}, {}});
  // Watch before taking the starting points, so that nothing written after
  // this constructor returns can go unsignalled.
  FWatcher = std::make_unique<TChannelWatcher>(AStore, std::move(AChannels), AOnChange,
                                               AWatchOptions);
  for (TCursor& cursor : FCursors) {
    switch (AStart) {
      // The end place becomes Delivered, so positions built before this channel delivers anything
      // still include it.
      case TStart::ssFuture: cursor.Delivered = cursor.Source->StartAtEnd(); break;
      case TStart::ssOldest: cursor.Source->StartAtOldest(); break;
      case TStart::ssAfterBookmark:
        // A null bookmark, or one that does not name this channel, leaves Delivered empty, and the
        // cursor starts at the oldest record.
        cursor.Delivered = ABookmark ? ABookmark->PlaceOf(cursor.Channel) : std::nullopt;
        if (cursor.Delivered) cursor.Source->StartAfter(*cursor.Delivered);
        else cursor.Source->StartAtOldest();
        break;
    }
  }
  // Records may be waiting already: let the first pass look.
  if (AStart != TStart::ssFuture) AOnChange();
}

TEvtSubscription::~TEvtSubscription() {
  // Stop the watcher thread before the cursors go.
  FWatcher.reset();
}

void TEvtSubscription::Fill(TCursor& ACursor, size_t AWant) {
  std::vector<TChannelRecord> records;
  // Reads again because the query may reject records: if a read of 10 selects 3, the next read
  // asks for 7, until the source returns none.
  while (ACursor.Pending.size() < AWant) {
    records.clear();
    if (ACursor.Source->Read(AWant - ACursor.Pending.size(), records) == 0) return;
    for (TChannelRecord& record : records) {
      // A select-everything query skips parsing, so its events carry no System values even with
      // FKeepSystem.
      if (FQuery->SelectsEverything()) {
        ACursor.Pending.push_back({std::move(record), nullptr});
        continue;
      }
      // Malformed XML matches nothing.
      static_assert(eventxml::ParseOptions == TEventQuery::QueryParseOptions);
      bool systemRead = false;
      const pugi::xml_node event = FParser.ReadSystemOf(record.Xml, systemRead);
      if (!event || !FQuery->Matches(event, ACursor.Channel)) continue;
      std::shared_ptr<const TEventLogSystem> system;
      // Copied out because FParser is reused for the next record.
      if (FKeepSystem && systemRead) system = std::make_shared<const TEventLogSystem>(FParser.System());
      ACursor.Pending.push_back({std::move(record), std::move(system)});
    }
  }
}

size_t TEvtSubscription::Next(size_t AMax, std::vector<std::shared_ptr<TEvtEvent>>& AEvents) {
  TCriticalSectionGuard guard(FLock);
  // Each cursor is filled up to AMax, since all AMax events may come from a single channel.
  for (TCursor& cursor : FCursors) Fill(cursor, AMax);
  size_t count = 0;
  while (count < AMax) {
    TCursor* earliest = nullptr;
    for (TCursor& cursor : FCursors)
      if (!cursor.Pending.empty() &&
          (!earliest || cursor.Pending.front().Record.WrittenTime < earliest->Pending.front().Record.WrittenTime))
        earliest = &cursor;
    if (!earliest) break;
    TSelected& selected = earliest->Pending.front();
    TChannelRecord& record = selected.Record;
    earliest->Delivered = record.Place();
    // With one channel the event's own place is the whole position.
    std::vector<TEvtPosition> positions;
    // Taken after this cursor's update, so a bookmark made from this event resumes every channel
    // that has delivered something.
    if (FCursors.size() > 1)
      for (const TCursor& cursor : FCursors)
        if (cursor.Delivered) positions.push_back({cursor.Channel, *cursor.Delivered});
    AEvents.push_back(std::make_shared<TEvtEvent>(earliest->Channel, record.Place(), std::move(record.Xml),
                                                  std::move(positions), std::move(selected.System)));
    // Drops the entry whose text and System values were just moved into the event.
    earliest->Pending.pop_front();
    ++count;
  }
  return count;
}

}  // namespace zor

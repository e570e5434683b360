/*
 * Builds the one key table that maps every JSON key of a reader to its field, its defaults and its
 * comparison, and uses it to construct and read readers. The table is made on the first call of
 * Keys and shared from then on. The constructor takes its defaults from it, FromJSONObject applies
 * the keys an object holds, and AreEqual compares through it. Each custom key pairs a writer, a
 * reader and a reset lambda with a comparer, for the list, enum and receiver fields.
 */
#include "config/CollectionInterface.h"

namespace zor {

const TJSONKeyTable<TCollectionInterface>& TCollectionInterface::Keys() {
  // A function-local static built by a lambda, so the table is built once even when several
  // threads make their first reader at the same time.
  static const TJSONKeyTable<TCollectionInterface> table = [] {
    using TReader = TCollectionInterface;
    TJSONKeyTable<TReader> t;
    // Blank passwords are left out; the text written is whatever encryption
    // gives, and a stored text that does not decrypt reads as no password.
    JSONConfig::TPasswordRules<TReader> passwordRules;
    // One rule set serves both password keys, winAcctPassword and dbPassword.
    passwordRules.EmptyWhenUndecryptable = true;
    t.Integer("id", &TReader::FInterfaceID, -1, -1).Integer("collectorId", &TReader::FCollectorID, -1, -1);
    // Within bounds batchSize to 0..MaxBatchSize: 0 stays as stored, and ReadBatchSize turns it
    // into DefaultBatchSize (100).
    JSONConfig::AddOrdinal(t, "interfaceType", &TReader::FInterfaceType, TInterfaceType::rtFlow)
        .String("name", &TReader::FName)
        .Integer("batchSize", &TReader::FBatchSize, 0, 0)
        .Within(0, MaxBatchSize);
    JSONConfig::AddTrueUnlessFalse(t, "startAtBeginning", &TReader::FStartAtBeginning);
    JSONConfig::AddTrueUnlessFalse(t, "enabled", &TReader::FEnabled)
        .String("path", &TReader::FPath)
        .String("winHost", &TReader::FWinHost)
        .String("winAcct", &TReader::FWinAcct);
    JSONConfig::AddPassword(t, "winAcctPassword", &TReader::FWinAcctPassword, passwordRules)
        .String("dbHost", &TReader::FDbHost)
        .String("dbName", &TReader::FDbName)
        .String("dbUser", &TReader::FDbUser);
    JSONConfig::AddPassword(t, "dbPassword", &TReader::FDbPassword, passwordRules)
        .String("listenAddress", &TReader::FListenAddress)
        .Integer("listenPort", &TReader::FListenPort, uint16_t{0}, uint16_t{0})
        .String("selectionDetail", &TReader::FSelectionDetail)
        .Custom(
            "exclusionRegex",
            [](const TReader& AReader) { return JSONConfig::StringListToJSON(AReader.FExclusionRegex); },
            [](TReader& AReader, const TJSONValue& AValue) {
              // FromJSONObject has emptied the list before ReadKeys runs, so this fill never
              // starts from an earlier reader's exclusions.
              JSONConfig::StringListFromJSON(AValue, AReader.FExclusionRegex);
            },
            [](TReader& AReader) { AReader.FExclusionRegex.clear(); })
        .Compare([](const TReader& A1, const TReader& A2) { return A1.FExclusionRegex == A2.FExclusionRegex; })
        .Custom(
            "defaultFacility",
            [](const TReader& AReader) { return TJSONValue(SyslogFacilityToStr(AReader.FDefaultFacility)); },
            [](TReader& AReader, const TJSONValue& AValue) {
              // The reset lambda after this one gives the user-level facility, and the severity
              // key below resets to informational.
              AReader.FDefaultFacility = StrToSyslogFacility(Json::Text(AValue));
            },
            [](TReader& AReader) { AReader.FDefaultFacility = TSyslogFacility::sfUserLevel; })
        .Compare([](const TReader& A1, const TReader& A2) { return A1.FDefaultFacility == A2.FDefaultFacility; })
        .Boolean("deriveSeverity", &TReader::FDeriveSeverity)
        .Custom(
            "defaultSeverity",
            [](const TReader& AReader) { return TJSONValue(SyslogSeverityToStr(AReader.FDefaultSeverity)); },
            [](TReader& AReader, const TJSONValue& AValue) {
              AReader.FDefaultSeverity = StrToSyslogSeverity(Json::Text(AValue));
            },
            [](TReader& AReader) { AReader.FDefaultSeverity = TSyslogSeverity::slInformational; })
        .Compare([](const TReader& A1, const TReader& A2) { return A1.FDefaultSeverity == A2.FDefaultSeverity; })
        .Boolean("parse", &TReader::FParse)
        .Boolean("rawLogOnly", &TReader::FRawLogOnly)
        .Boolean("stripNewLines", &TReader::FStripNewLines, true)
        .Custom(
            "syslogReceivers", [](const TReader& AReader) { return std::move(*AReader.FSyslogReceivers.ToJSONArray()); },
            [](TReader& AReader, const TJSONValue& AValue) { AReader.FSyslogReceivers.FromJSONArray(AValue); },
            [](TReader& AReader) { AReader.FSyslogReceivers.Clear(); })
        .Compare([](const TReader& A1, const TReader& A2) {
          // Receiver lists go through their own list comparison rather than the table's per-field
          // one.
          return TSyslogReceiverList::AreEqual(A1.FSyslogReceivers, A2.FSyslogReceivers);
        })
        .Custom(
            "beatReceivers", [](const TReader& AReader) { return std::move(*AReader.FBeatReceivers.ToJSONArray()); },
            [](TReader& AReader, const TJSONValue& AValue) { AReader.FBeatReceivers.FromJSONArray(AValue); },
            [](TReader& AReader) { AReader.FBeatReceivers.Clear(); })
        .Compare([](const TReader& A1, const TReader& A2) {
          return TBeatReceiverList::AreEqual(A1.FBeatReceivers, A2.FBeatReceivers);
        });
    return t;
  }();
  return table;
}

// Every field takes its default from the table, so the zero member initialisers in the header are
// overwritten here.
TCollectionInterface::TCollectionInterface() { Keys().SetDefaults(*this); }

void TCollectionInterface::FromJSONObject(const TJSONValue& AValue) {
  // A value that is not an object fails here, before the exclusion list is touched.
  JSONConfig::RequireObject(AValue);
  // Without this clear, an object lacking "exclusionRegex" would keep the previous exclusions.
  FExclusionRegex.clear();
  ReadKeys(AValue);
}

}  // namespace zor

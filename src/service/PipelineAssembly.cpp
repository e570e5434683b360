// The builders of the syslog side of the pipeline: one sender per
// destination, one subscriber per enabled reader, one trainer per
// destination in training mode. Each logs the settings it builds from.
#include <algorithm>
#include <filesystem>
#include <string>

#include "management/AsciiCase.h"
#include "platform/PrivateFolder.h"
#include "platform/ServicePaths.h"
#include "service/Pipeline.h"
#include "support/Log.h"
#include "syslog/SyslogGlobal.h"

namespace zor {

namespace {

// A value matching none of the cases logs the UDP line.
const char* TransportLine(TSysLogTransport ATransport) {
  switch (ATransport) {
    case TSysLogTransport::sltUDP:
      return "  Transport = UDP";
    case TSysLogTransport::sltTCP:
      return "  Transport = TCP";
    case TSysLogTransport::sltTLSv1:
      return "  Transport = TLSv1.0";
    case TSysLogTransport::sltTLSv1_1:
      return "  Transport = TLSv1.1";
    case TSysLogTransport::sltTLSv1_2:
      return "  Transport = TLSv1.2";
    case TSysLogTransport::sltRELP:
      return "  Transport = RELP";
  }
  return "  Transport = UDP";
}

// The delimiter is shown as its escape sequence; sdlNone shows nothing.
const char* DelimiterLine(TSyslogDelimiter ADelimiter) {
  switch (ADelimiter) {
    case TSyslogDelimiter::sdlNewLine:
      return "  TCPDelimiter = \\r\\n";
    case TSyslogDelimiter::sdlNull:
      return "  TCPDelimiter = \\0";
    case TSyslogDelimiter::sdlCarriageReturn:
      return "  TCPDelimiter = \\r";
    case TSyslogDelimiter::sdlLineFeed:
      return "  TCPDelimiter = \\n";
    case TSyslogDelimiter::sdlNone:
      break;
  }
  // A null result tells the caller to log no delimiter line.
  return nullptr;
}

// The transport label of a syslog destination in the figures.
const char* TransportLabel(TSysLogTransport ATransport) {
  // The three TLS versions share one label, so the figures do not tell them apart.
  switch (ATransport) {
    case TSysLogTransport::sltUDP: return "UDP";
    case TSysLogTransport::sltTCP: return "TCP";
    case TSysLogTransport::sltTLSv1:
    case TSysLogTransport::sltTLSv1_1:
    case TSysLogTransport::sltTLSv1_2: return "TLS";
    case TSysLogTransport::sltRELP: return "RELP";
  }
  return "UDP";
}

// Items waiting in each sender of ARegistry, written into the snapshot's
// row of the sender's counters.
template <class TRegistry>
TMetricsRegistry::TProbe QueuedProbe(TRegistry* ARegistry) {
  // Each sender finds its row by its counters object. A sender with no row in the snapshot writes
  // nothing, and every sender scans every row.
  return [ARegistry](TMetricsSnapshot& ASnapshot) {
    ARegistry->ForEachSender([&](const std::string&, const auto& ASender) {
      for (TDestinationFigures& figures : ASnapshot.Destinations)
        if (figures.Source == ASender.CountersObject().get()) figures.Queued = ASender.QueuedCount();
    });
  };
}

const char* TrueFalse(bool AValue) { return AValue ? "True" : "False"; }

// The settings of reader AIndex, as every start-up logs them.
void LogReaderSettings(int AIndex, const TCollectionInterface& AReader) {
  LogInfo("Loading Readers [%d] %s", AIndex, AReader.Name().c_str());
  LogInfo("  Log Name = %s", AReader.Path().c_str());
  LogInfo("  Start From Beginning = %s", TrueFalse(AReader.StartAtBeginning()));
  LogInfo("  Server = %s", AReader.WinHost().c_str());
  LogInfo("  Log Read Batch Size = %d", AReader.ReadBatchSize());
  LogInfo("  Subscription Filter = %s", AReader.SelectionDetail().c_str());
  const std::vector<std::string>& expressions = AReader.ExclusionRegex();
  // With no expressions, the key is still logged with an empty value. With two, the first goes on
  // the "Exclusion RegEx =" line and the second is indented to line up under it.
  if (expressions.empty()) LogInfo("  Exclusion RegEx = ");
  for (size_t i = 0; i < expressions.size(); ++i) {
    if (i == 0)
      LogInfo("  Exclusion RegEx = %s", expressions[i].c_str());
    else
      LogInfo("                    %s", expressions[i].c_str());
  }
  // The account's password is never logged.
  LogInfo("  Login Credentials = %s", AReader.WinAcct().c_str());
}

void LogReaderOutput(const TCollectionInterface& AReader) {
  // Deriving the severity replaces the default-severity line.
  if (AReader.DeriveSeverity())
    LogInfo("  Derive Severity = True");
  else
    LogInfo("  Syslog Severity = %s", SyslogSeverityToStr(AReader.DefaultSeverity()).c_str());
  LogInfo("  Parse Message = %s", TrueFalse(AReader.Parse()));
  LogInfo("  Raw Log Only = %s", TrueFalse(AReader.RawLogOnly()));
  LogInfo("  Strip NewLines = %s", TrueFalse(AReader.StripNewLines()));
  LogInfo("  Syslog Receivers: %d", AReader.SyslogReceivers().Count());
  int index = 0;
  for (const auto& receiver : AReader.SyslogReceivers())
    LogInfo("    Sylsog Receiver[%d] = %s:%d", index++, receiver->Host().c_str(), receiver->Port());
  LogInfo("  Beat Receivers: %d", AReader.BeatReceivers().Count());
  index = 0;
  for (const auto& receiver : AReader.BeatReceivers())
    LogInfo("    Beat Receiver[%d] = %s:%d", index++, receiver->Host().c_str(), receiver->Port());
}

}  // namespace

// The registry is bound to the processor's outbound syslog queue and reused if it still exists.
// After Stop it has been freed, so a new one is made.
void TPipeline::InitSyslogSenders() {
  LogInfo("Init Syslog Senders");
  if (!FSysLogSenders) FSysLogSenders = std::make_unique<TSysLogSenders>(&FProcessor->OutboundSyslogQueue());
  // Even with no readers, the registry is still started and its probes are registered below.
  if (FCollector->InterfaceCount() == 0) LogInfo("No Readers in Config. No Senders to Init");

  // A sender serves every receiver with its host, port and kind (datagram or
  // stream); the first such receiver fixes its settings.
  for (int i = 0; i < FCollector->InterfaceCount(); ++i) {
    int j = 0;
    for (const auto& receiver : FCollector->GetInterface(i).SyslogReceivers()) {
      const int index = j++;
      const bool udp = receiver->Transport() == TSysLogTransport::sltUDP;
      // Senders are keyed by host, port and kind: TCP, TLS and RELP all use the TCP check. For
      // example, reader 0 with tcp h:514 and reader 1 with tls h:514 share one sender with reader
      // 0's settings, while udp h:514 gets its own sender.
      if (udp ? FSysLogSenders->HasUDPSender(receiver->Host(), receiver->Port())
              : FSysLogSenders->HasTCPSender(receiver->Host(), receiver->Port()))
        continue;

      TSyslogSenderOptions options;
      if (receiver->SaveToFile()) {
        // The copy file is named from the service configuration folder and the receiver name.
        // Failing to create its folder throws out of Start.
        const std::filesystem::path file = SysLogCopyFileName(SvcConfigDir(), receiver->Name());
        if (const std::string problem = CreatePrivateFolder(file.parent_path().string(), true); !problem.empty())
          throw EZorError("Cannot create folder " + problem);
        options.FileName = file.string();
      }
      // The queue thresholds come from the collector, so they are the same for every sender.
      options.QueueCountThreshold = FCollector->QueueCountThreshold();
      options.QueueSecondsThreshold = FCollector->QueueSecondsThreshold();
      // The receiver's own sending settings reach its sender; the address
      // list goes in as one comma-separated text.
      options.Persistent = receiver->PersistentConnection();
      options.NoDelimOnLast = receiver->NoDelimOnLast();
      options.ForwardHeader = receiver->ForwardHeader();
      // For example, addresses "a" and "b" become "a,b".
      for (const std::string& address : receiver->ForwardIPList())
        options.ForwardIPList += (options.ForwardIPList.empty() ? "" : ",") + address;
      TSysLogSenderTuning tuning;
      // The counters row is keyed by DestinationKey of host and port and labelled with the
      // transport.
      tuning.Counters = FMetrics.Destination(TOutputKind::okSyslog,
                                              TSysLogSenders::DestinationKey(receiver->Host(), receiver->Port()),
                                              TransportLabel(receiver->Transport()));
      auto sender = std::make_unique<TSysLogSender>(receiver->Host(), receiver->Port(), receiver->Transport(),
                                                    receiver->TCPDelimiter(), receiver->Name(), options,
                                                    std::move(tuning));

      // index counts every receiver of reader i, including the skipped ones, because j is
      // incremented before the duplicate check.
      LogInfo("Loading Syslog sender [%d] for Reader [%d] %s", index, i, sender->SenderName().c_str());
      LogInfo("  Desination Host %s", receiver->Host().c_str());
      LogInfo("  Desination Port %d", receiver->Port());
      LogInfo("%s", TransportLine(receiver->Transport()));
      // RELP frames each message itself: no delimiter.
      if (!udp && receiver->Transport() != TSysLogTransport::sltRELP) {
        if (const char* line = DelimiterLine(receiver->TCPDelimiter())) LogInfo("%s", line);
      }
      FSysLogSenders->AddSender(std::move(sender));
    }
  }
  // Readers wait while this many messages are on their way to the senders.
  TSyslogMessageQueue* outbound = &FProcessor->OutboundSyslogQueue();
  TSysLogSenders* senders = FSysLogSenders.get();
  // This syslog-only backlog is replaced by the combined probe in InitBeatSenders, which Start
  // calls next.
  FProcessor->SetSyslogBacklogProbe([outbound, senders] { return outbound->Count() + senders->QueuedCount(); });
  // Keyed by the registry's address; StopRegistry removes it.
  FMetrics.AddProbe(senders, QueuedProbe(senders));
  (void)FSysLogSenders->ThreadStart(false, 0);
}

void TPipeline::InitBeatSenders() {
  LogInfo("Init Beat Senders");
  if (!FBeatSenders) FBeatSenders = std::make_unique<TBeatSenders>(&FProcessor->OutboundBeatQueue());
  if (FCollector->InterfaceCount() == 0) LogInfo("No Readers in Config. No Senders to Init");

  // A sender serves every beat receiver with its host and port (or its list
  // of nodes), of any reader; the first such receiver fixes its settings.
  for (int i = 0; i < FCollector->InterfaceCount(); ++i) {
    int j = 0;
    for (const auto& receiver : FCollector->GetInterface(i).BeatReceivers()) {
      const int index = j++;
      // Beat senders are keyed by destination host and port only, across all readers.
      if (FBeatSenders->HasSender(receiver->DestinationHost(), receiver->DestinationPort())) continue;
      TBeatSenderOptions options;
      options.ESVersion = receiver->ESVersion();
      options.DocumentId = receiver->DocumentId();
      options.Protocol = receiver->Protocol();
      options.CreateTemplate = receiver->CreateTemplate();
      options.TemplateName = receiver->TemplateName();
      options.QueueCountThreshold = FCollector->QueueCountThreshold();
      options.QueueSecondsThreshold = FCollector->QueueSecondsThreshold();
      options.VerifyCertificate = receiver->VerifyCertificate();
      options.CAFile = receiver->CAFile();
      options.Nodes = receiver->Nodes();
      // The compression level counts only with "gzip"; any other compression value gives 0.
      options.CompressionLevel = receiver->Compression() == "gzip" ? receiver->CompressionLevel() : 0;
      // Only the op type "create" turns Create on.
      options.Create = receiver->OpType() == "create";
      options.Pipeline = receiver->Pipeline();
      options.IndexPattern = receiver->Index();
      options.ApiKey = receiver->ApiKey();
      // The destination as metrics name it: the node's URL, or the nodes'
      // URLs joined with ",". The transport is that of the first node.
      const bool plain = options.Nodes.front().Protocol == "http";
      TBeatSenderTuning tuning;
      tuning.Counters =
          FMetrics.Destination(TOutputKind::okBeat, BeatNodesText(options.Nodes), plain ? "HTTP" : "HTTPS");
      auto sender = std::make_unique<TBeatSender>(receiver->DestinationHost(), receiver->DestinationPort(),
                                                  receiver->UserName(), receiver->Password(), options,
                                                  std::move(tuning));
      LogInfo("Loading Beat [%d] for Reader [%d] %s", index, i, BeatNodesText(options.Nodes).c_str());
      FBeatSenders->AddSender(std::move(sender));
    }
  }
  // Readers wait while too many syslog messages or too many documents (for
  // any one output) are on their way.
  TSyslogMessageQueue* syslogQueue = &FProcessor->OutboundSyslogQueue();
  TSysLogSenders* syslogSenders = FSysLogSenders.get();
  TLogBeatQueue* beatQueue = &FProcessor->OutboundBeatQueue();
  TBeatSenders* beatSenders = FBeatSenders.get();
  // Readers wait on the larger of the two backlogs. For example, syslog 300 queued plus 200 in
  // senders gives 500, beat gives 120, so the probe returns 500. A missing syslog registry counts
  // as 0.
  FProcessor->SetSyslogBacklogProbe([=] {
    const size_t syslog = syslogSenders ? syslogQueue->Count() + syslogSenders->QueuedCount() : 0;
    return std::max(syslog, beatQueue->Count() + beatSenders->QueuedCount());
  });
  FMetrics.AddProbe(beatSenders, QueuedProbe(beatSenders));
  (void)FBeatSenders->ThreadStart(false, 0);
}

void TPipeline::InitSubscribers() {
  if (!FSubscribers) FSubscribers.emplace();
  // Senders gather the count only when a time threshold is set as well.
  const bool gathering = FCollector->QueueCountThreshold() != 0 && FCollector->QueueSecondsThreshold() != 0;
  FProcessor->SetFlushCount(gathering ? FCollector->QueueCountThreshold() : 0);
  if (FCollector->InterfaceCount() == 0) LogInfo("No Readers in Config. No Event Log Subscriptions to Create");

  for (int i = 0; i < FCollector->InterfaceCount(); ++i) {
    const TCollectionInterface& reader = FCollector->GetInterface(i);
    // Disabled readers are logged and skipped. An enabled reader may still get no subscriber if it
    // has no receivers.
    if (!reader.Enabled()) {
      LogInfo("Subscriber [%d] %s is Disabled", i, reader.Name().c_str());
      continue;
    }
    (void)StartReader(i);
  }
}

// Does not check Enabled, so the caller decides which indices to start. Each call appends a new
// subscriber, even for an index already started.
TEventLogSubscriber* TPipeline::StartReader(int AIndex) {
  if (!FSubscribers) FSubscribers.emplace();
  const TCollectionInterface& reader = FCollector->GetInterface(AIndex);
  LogReaderSettings(AIndex, reader);
  // A reader with no receivers is logged as an error and gets no subscriber.
  if (reader.SyslogReceivers().Count() == 0 && reader.BeatReceivers().Count() == 0) {
    LogError("Subscriber [%d] %s has no receivers", AIndex, reader.Name().c_str());
    return nullptr;
  }
  LogReaderOutput(reader);
  auto subscriber = std::make_unique<TEventLogSubscriber>(FProcessor.get(), reader, FBookmarkDir, FWinEvt,
                                                          FMetrics.Reader(reader.Name()));
  (void)subscriber->ThreadStart(false, 0);
  FSubscribers->push_back(std::move(subscriber));
  return FSubscribers->back().get();
}

void TPipeline::InitTrainers() {
  LogInfo("Init Trainers");
  if (!FTrainers) FTrainers.emplace();
  // One trainer per host and port across all readers, whatever the transport. All trainers feed
  // the outbound syslog queue, and beat receivers get none.
  for (int i = 0; i < FCollector->InterfaceCount(); ++i) {
    for (const auto& receiver : FCollector->GetInterface(i).SyslogReceivers()) {
      if (std::any_of(FTrainers->begin(), FTrainers->end(), [&](const auto& ATrainer) {
            return ATrainer->Host() == receiver->Host() && ATrainer->Port() == receiver->Port();
          }))
        continue;
      auto trainer = std::make_unique<TSyslogTrainer>(&FProcessor->OutboundSyslogQueue(), receiver->Host(),
                                                      receiver->Port(), FCollector->TrainingMessageInterval());
      (void)trainer->ThreadStart(false, 0);
      FTrainers->push_back(std::move(trainer));
    }
  }
}

}  // namespace zor

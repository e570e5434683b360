#pragma once

#include <string>
#include <vector>

namespace zor {

// Options every command of the program accepts. Empty strings mean "use the
// default" (see platform/ServicePaths for how each default is found).
struct TProgramOptions {
  std::string ProgramData;  // --programdata, else $PROGRAMDATA, else /var/lib
  std::string Home;         // --home: the program folder (Log, index.html, Certs)
  std::string LogDir;       // --log-dir
  std::string EventLogDir;  // --eventlog-dir: the event log root
};

struct TWriteEventArgs {
  std::string Channel;
  std::string Provider;
  unsigned EventId = 0;
  unsigned Level = 4;
  std::vector<std::string> Data;  // NAME=VALUE
  std::string Computer;
};

// The dump command's arguments.
struct TDumpArgs {
  std::vector<std::string> Sources;  // files, folders (their .evtx files) and channels
  std::string Query;                 // event query (XPath or QueryList); empty: every record
  std::vector<std::string> Exclusions;  // exclusion expressions (PCRE) matched against each record's XML
  std::string Format = "xml";        // xml, json or rendered
  int SyslogVersion = 0;             // rendered: 0 BSD, 1 IETF
  unsigned Threads = 0;              // decoding threads; 0: one per core
};

// The forward command's arguments.
struct TForwardArgs {
  std::vector<std::string> Sources;        // .evtx files and folders (their .evtx files)
  std::vector<std::string> SyslogURLs;     // tcp://, udp://, tls://, relp:// host:port
  std::vector<std::string> BeatURLs;       // http:// or https:// host:port
  std::vector<std::string> SyslogOptions;  // KEY=VALUE: keys of a configuration file's syslog receiver
  std::vector<std::string> BeatOptions;    // KEY=VALUE: keys of a configuration file's beat receiver
  std::vector<std::string> ReaderOptions;  // KEY=VALUE: keys of a configuration file's reader
  std::string ConfigFile;                  // the receivers of its enabled readers
  std::string Resume;                      // folder of the readers' bookmark files; empty: none kept
  std::string Query;
  std::vector<std::string> Exclusions;
  unsigned IdleSeconds = 60;               // give up when nothing was delivered for so long (0: never)
};

struct TStatusArgs {
  std::string URL;       // the endpoint ("https://host:port"); empty: the configuration's
  std::string UserName;  // empty: the configuration's (when URL is empty)
  std::string Password;
  bool Insecure = false;  // do not check the endpoint's certificate
  std::string CAFile;     // trusted certificates (PEM); empty: the system's
};

struct TPathOverrides;
// The folder choices of AOptions.
TPathOverrides PathOverridesOf(const TProgramOptions& AOptions);
struct TServicePaths;
// Makes the paths the options name the process's paths (ServicePaths).
const TServicePaths& UsePaths(const TProgramOptions& AOptions);

// The event log root the options name: --eventlog-dir, else EventLogs in the
// service's data folder (after --programdata).
std::string EventLogRootOf(const TProgramOptions& AOptions);

// Each command returns the process exit status. Errors go to standard error.
int RunService(const TProgramOptions& AOptions);
// Exit status 0 when every record was dumped, 2 when records or files were
// skipped (damage, reported on standard error), 1 when the dump failed.
int RunDump(const TProgramOptions& AOptions, const TDumpArgs& AArgs);
// Exit status 0 when every record read was taken by every receiver, 2 when
// some were refused or not delivered, 1 when nothing could be started.
int RunForward(const TProgramOptions& AOptions, const TForwardArgs& AArgs);
int RunChannels(const TProgramOptions& AOptions);
int RunWriteEvent(const TProgramOptions& AOptions, const TWriteEventArgs& AArgs);
int RunCheckConfig(const TProgramOptions& AOptions, const std::string& AFile);
int RunEncryptPassword();
// Exit status 0 while the service's pipeline runs, 1 when it does not, 2 when
// the endpoint cannot be asked.
int RunStatus(const TProgramOptions& AOptions, const TStatusArgs& AArgs);
int RunInstall(const TProgramOptions& AOptions);
int RunUninstall(const TProgramOptions& AOptions);

}  // namespace zor

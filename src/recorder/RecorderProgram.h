#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "recorder/MetricsServer.h"
#include "recorder/Recorder.h"

// The command line of vestaplot-record.
struct RecorderCommandLine {
  bool help = false;
  bool version = false;
  bool list = false;
  bool demo = false;
  // The temperature program's file, read when the command line is used.
  QString programFile;
  QString demoEvents;  // with demo: the file of events played on the virtual thermostats
  std::optional<MetricsServer::Address> metrics;
  Recorder::Options options;
  // Set when the command line cannot be used; the program then exits with status 2.
  QString error;
  // Told in the log at start (a period raised to the lower bound).
  QStringList notes;
};

// "--name value" and "--name=value"; "--metrics" takes the next argument as its address only
// when it does not begin with "-". `args` holds the arguments without the program's name.
RecorderCommandLine ParseRecorderCommandLine(const QStringList& args);

// The program: records until SIGTERM, SIGINT or SIGHUP, then exits with status 0.
int RunRecorderProgram(int argc, char** argv);

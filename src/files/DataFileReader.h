#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "core/Helper.h"

class Clock;
class DataFileSink;
class Dialogs;
class QFile;

// Opens a data file of the current or the previous format and hands its lines and points to a
// sink. The caller has already cleared the measured data; it shows the error box when reading
// fails and afterwards sets the time window, the catch menu and Modified.
//
// A file is read twice in blocks, never held whole: a first pass settles the format, the decimal
// separator and the number of lines, the second hands the lines out. Only what the sink keeps
// (the Values text and the points) stays in memory, and a file whose text and points would not
// fit into the memory available is refused before anything reaches the sink.
//
// In the second pass each block is cut at line ends into pieces that are read on the threads of
// the global thread pool, and handed to the sink in file order on the caller's thread: a line is
// read the same wherever it falls, so the sink gets what one thread would have given it.
class DataFileReader {
 public:
  enum class Encoding { Ansi, Utf8, Utf16Le, Utf16Be };

  // Memory a line costs besides its text: its offset in the Values text and three points.
  static constexpr qint64 kMemoryPerLine = 4 + 3 * 2 * sizeof(double);
  static constexpr qsizetype kBlockSize = 4 << 20;

  struct Result {
    bool ok = true;
    QString error;  // names the file and the reason when !ok
    bool previousVersion = false;
    qsizetype lines = 0;  // lines of the file
    // Set when the file gives them: the last leading start line, or the moment of opening for
    // a file of the previous version. Otherwise StartTime and TimeBase stay as they were.
    std::optional<double> startTime;
    std::optional<double> timeBase;
  };

  // `dateFormat` is the Values text's format record; `clock` gives the moment of opening;
  // `dialogs` shows the box announcing a file of the previous version.
  DataFileReader(DataFileSink& sink, Dialogs& dialogs, const Clock& clock,
                 const FormatSettings& dateFormat);
  ~DataFileReader();

  // Errors of opening, of the first pass and of the memory check come before any line reaches
  // the sink. A file that fails to read in the second pass (it shrank, a disk error) or running
  // out of memory after all leaves the lines and points read so far in the sink.
  Result Read(const QString& path);
  // The same for a file's bytes already in memory.
  Result ReadBytes(const QByteArray& bytes);

  static Encoding DetectEncoding(const QByteArray& bytes, qsizetype* bomLength = nullptr);

  // The memory the system and the cgroups could still give this process (SystemMemory), or -1
  // when unknown.
  static qint64 AvailableMemory();
  // For tests: the memory taken as available, and the block size of the passes over a file.
  void SetAvailableMemory(qint64 bytes) { availableMemory_ = bytes; }
  void SetBlockSize(qsizetype bytes) { blockSize_ = bytes; }
  // For tests and benchmarks: the threads that read the pieces of a block (0: as many as the
  // global pool has), and the size of a piece in bytes (0: a few pieces per thread, at least
  // kMinPieceSize).
  void SetThreads(int threads) { threads_ = threads; }
  void SetPieceSize(qsizetype bytes) { pieceSize_ = bytes; }
  // For tests: every line read by the general rules, none by the quick way through the lines of
  // the usual shape.
  void SetExactLines(bool exact) { exactLines_ = exact; }
  // For tests: the code units the last Read of a file looked at to cut its blocks at line ends.
  qint64 UnitsScanned() const { return unitsScanned_; }

  static constexpr qsizetype kMinPieceSize = 64 << 10;
  // The least that a thread counts the line ends of in the first pass.
  static constexpr qsizetype kMinCountPart = 1 << 20;

 private:
  struct Source;
  struct Format;
  struct Piece;
  struct PointRuns;
  struct ParsedBlock;

  Result ReadSource(Source& source, const QString& shownPath);
  // The two formats: `format` holds what the first pass found.
  void ReadDataFile(Source& source, const Format& format, Result& result);
  void ReadOldDataFile(Source& source, const Format& format, Result& result);
  int ReadingThreads() const;
  // Whether the points of a file of the previous version go into room the sink gives for them.
  bool PointRoom() const;
  // Reads the lines of a block (from a line start to a line end) as `kind` says, in pieces.
  void ReadPieces(char* data, qsizetype size, const Format& format, int kind, double timeBase);
  // Hands the points of the first `pieces` pieces of `set`, the block just read, behind those
  // carried over, to the sink in runs: the runs begun with the block before are finished, and
  // those of this block begun on the pool's threads; with `last` the points left over go out too,
  // and every run is finished.
  void HandOutRuns(const std::vector<Piece>& set, int pieces, bool last);
  // Hands out the lines and the runs of points of a block whose pieces are being read on the
  // pool's threads, once they are read.
  void HandOutBlock(ParsedBlock& block, const Format& format);
  // The same for the block still being read, if any.
  void HandOutParsedBlock(const Format& format);
  // Hands out the runs begun, after waiting for them.
  void FinishRuns();

  DataFileSink& sink_;
  Dialogs& dialogs_;
  const Clock& clock_;
  FormatSettings dateFormat_;
  std::optional<qint64> availableMemory_;
  qsizetype blockSize_ = kBlockSize;
  int threads_ = 0;
  qsizetype pieceSize_ = 0;
  bool exactLines_ = false;
  qint64 unitsScanned_ = 0;
  // The pieces of a block, three sets taken in turn: the block being read, the one before, whose
  // lines are being handed out, and the one before that, whose runs are being built.
  std::array<std::vector<Piece>, 3> pieces_;
  qint64 blocks_ = 0;
  std::unique_ptr<PointRuns> runs_;
  // The block of a current-format file whose pieces are being read while the one before it is
  // handed out.
  std::unique_ptr<ParsedBlock> parsed_;
};

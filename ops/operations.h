// The device operations behind the buttons of the main window, as linear
// step sequences against the link, the editor's workspace, the settings and
// an OperationHost. Each returns how it ended; messages have been shown.
//
// The editor's image changes only as a whole: reads go to a buffer of their
// own, and ConfigImage and the editor are replaced only by a complete image.
// A failed, refused or cancelled read, write or typical configuration leaves
// both exactly as they were.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/appframe.h"
#include "app/settings.h"
#include "link/umod07.h"
#include "model/workspace.h"
#include "ops/operationhost.h"

namespace orbis {

enum class OpResult {
  Done,
  Failed,     // a message said why
  Refused,    // the user declined, or a check refused with its message
  Cancelled,  // stopped by the host at an exchange
};

// The modification word that marks a meter whose model is told by ModifCode
// and ModelCode.
constexpr uint32_t kModelWord = 0x86550300;

// What the identification found.
struct Identification {
  std::string rawTypeText;  // as the meter sent it
  std::string typeText;     // upper-cased (a..z only)
  bool wordRead = false;
  uint32_t modificationWord = 0;
  bool modelRead = false;
  uint8_t modifCode = 0;
  uint8_t modelCode = 0;
};

// A meter that answered on the line: its bus address, what it told of itself
// and its serial number (DevNum), as far as it answered.
struct FoundMeter {
  uint8_t address = 0;
  Identification id;
  bool serialRead = false;
  uint32_t serial = 0;
  // Address 0 got the replies of several meters at once.
  bool several = false;
};

// The silence a scan allows for each address: the shortest Tb on a cable, and
// over a network or a modem at most this long before the first byte.
constexpr uint32_t kScanTb = 50;
constexpr uint32_t kScanNetReply = 600;

// The caption of L_Modif for an identification: "ORB24", "ORB26", "ORB26-1",
// "ORB26-2", empty, or "N05".
std::string modifLabelOf(const Identification& id);
// The typical configuration file name for an identification.
std::string templateNameOf(const Identification& id);

// The line that says why a port could not be opened or was lost, and what to
// do; empty when the system told nothing.
std::string portProblemText(const PortProblem& problem);
// The typical configuration's question: the described text, then what the
// template changes in this meter (serial number and network address, from
// the meter's to the template's; the calibration), each on a line of its own.
std::string typicalQuestionText(const TConfigImage& meter, const TConfigImage& typical, const std::string& file);

// Upper-cases the Latin letters a..z only.
std::string upperLatin(std::string text);

// Texts shown by the operations.
namespace msg {
extern const char* const kPortError;
extern const char* const kUnknownType;
extern const char* const kReadError;
extern const char* const kModif1Error;
extern const char* const kModif2Error;
extern const char* const kWriteError;
extern const char* const kOnlyOrb24;
extern const char* const kNotNav05;
extern const char* const kOrb24FlowChannels;
extern const char* const kTypicalQuestion;
extern const char* const kTypicalCaption;
extern const char* const kInitDone;
extern const char* const kInfoCaption;
extern const char* const kClockDone;
extern const char* const kSearching;
extern const char* const kInitWriting;
extern const char* const kReading;
extern const char* const kWriting;
extern const char* const kVerifying;
extern const char* const kBackupCaption;
extern const char* const kNoChanges;
extern const char* const kVerifyReadError;
extern const char* const kInterrupted;
extern const char* const kNotChanged;
extern const char* const kBackupLine;
extern const char* const kWrittenAndVerified;
extern const char* const kWritten;
extern const char* const kConnectError;
extern const char* const kConnecting;
extern const char* const kSeveralMeters;
extern const char* const kScanning;
extern const char* const kOutOfStep;
extern const char* const kInitVerifyError;
}  // namespace msg

class Operations {
 public:
  // sleeper times the 40 ms pause after each block write; nullptr sleeps for real.
  Operations(Tmod07& link, Workspace& ws, const Settings& settings, const ProgramPaths& paths,
             OperationHost& host, Sleeper* sleeper = nullptr);

  OpResult mxFSB_ReadRTCClick();
  OpResult mxFSB_WriteClick();
  OpResult mxFSB_InitClick();
  OpResult mxFSB_TypCfgClick();
  OpResult mxFSB_SetDateTimeClick();

  // The identification with the accepted strings of reading, then
  // the port is closed; for orbis-cli identify.
  OpResult identify(Identification& id);

  // Asks every address from..to once (one attempt, a short time-out) for its
  // identification and, of those that answer, the modification word, the
  // model bytes and the serial number. Each meter found is handed to found as
  // it is found, in address order. Done also when none answered; Failed when
  // the port could not be opened; Cancelled keeps what was found.
  OpResult scanLine(int from, int to, const std::function<void(const FoundMeter&)>& found);

  // The meter's memory as the last read found it, before the editor's load
  // cleaned its own copy.
  const TConfigImage& lastRead() const { return m_lastRead; }

  // The backup made by the last write, initialisation or typical
  // configuration, empty when none; kept when the operation then failed.
  const QString& lastBackup() const { return m_lastBackup; }

  // The last operation that writes to the meter wrote every block, but the
  // read-back that checks them failed or found other values.
  bool writtenUnverified() const { return m_writtenUnverified; }

 private:
  enum class Accept { Reading, Writing };

  // Done, Failed (a message said why) or Cancelled while connecting.
  // netReply, when not 0, caps the network's first-byte time-out.
  OpResult openPort(uint32_t netReply = 0);
  // The port is reached over a network or a modem: opening it takes seconds
  // and shows the progress panel.
  // A modem dials the meter: the call is kept between an operation's phases.
  bool overModem() const;
  // Ends a phase: closes the port, but keeps a modem's call up.
  void betweenPhases();
  bool slowOpen() const;
  OpResult abandon(OpResult r);
  OpResult fail(const char* text);
  OpResult fail(const std::string& text) { return fail(text.c_str()); }
  // Abandons at the user's request and, for an operation that writes to the
  // meter, says what state the meter was left in.
  OpResult stopped();
  // head and, when a backup was made, a line naming it.
  std::string withBackupLine(const char* head) const;
  // head and, when a backup was made, where it is and how to put it back.
  std::string withRestoreHint(const char* head) const;
  // head, and when blocks were written, how many and where the backup is.
  std::string afterWrites(const char* head) const;
  // text, and on a line of its own why the port failed, when the link knows.
  std::string withReason(const char* text) const;
  // The text and, on lines of its own, the cause of the link's last failure
  // (after listening for the late replies that may tell it).
  std::string withCause(const std::string& text);
  bool stopRequested();
  // The last refused reply at address 0 was several meters answering at once.
  // Several meters answered address 0 at once since the operation opened the port.
  bool severalAnswered() const;
  uint64_t m_collisionsAtStart = 0;
  // CommandF1 before configuration blocks go to the meter.
  void announceTransfer();
  void counters();
  // Opens the port, shows the progress and checks the type text against
  // those accepted; Done means go on.
  OpResult identification(Accept accept, const char* progressText, Identification& id);
  OpResult identifyStep(Accept accept, Identification& id);
  // Runs pass, a series of reads that ends with an exchange whose reply
  // length no block's has, until one saw nothing on the line that the fault
  // model does not allow (a reply twice, out of order, unasked for): a
  // shift of the replies by one shows at its end at the latest. Between
  // passes the line is watched quiet. error names the step if no pass is
  // clean.
  OpResult sealedPasses(const std::function<OpResult()>& pass, const char* error);
  // The same, each pass after the first beginning with the identification
  // again (the first one's was made before it).
  OpResult identifiedPasses(Accept accept, Identification& id, const std::function<OpResult()>& pass,
                            const char* error);
  // Reads the meter back into back in sealed passes, with the check's progress text.
  OpResult readBackPass(TConfigImage& back, const std::string& error);
  // The end of a pass: the modification word, 4 bytes.
  OpResult seal(const char* error);
  // Reads the meter back after a write of `expected`'s marked bytes and
  // compares them; Done when the meter holds them.
  OpResult verifyWritten(const TConfigImage& expected, const std::vector<bool>& written);
  // The modification word, and the model bytes of a meter that has them.
  OpResult readModelWord(Identification& id);
  OpResult readModelBytes(Identification& id);
  // 32 block reads into image with the given progress text; Done or the way out.
  OpResult readBlocks(TConfigImage& image, const char* text, const char* error = msg::kReadError);
  OpResult writeBlocks(const TConfigImage& image);
  void pause40();
  bool saveBackup(const TConfigImage& meter);

  Tmod07& m_link;
  Workspace& m_ws;
  const Settings& m_settings;
  ProgramPaths m_paths;
  OperationHost& m_host;
  Sleeper* m_sleeper;
  QString m_lastBackup;
  TConfigImage m_lastRead;
  bool m_writtenUnverified = false;
  // The running operation's block writes to the meter.
  struct Writes {
    bool planned = false;  // the operation is one that writes to the meter
    int total = 0;
    int done = 0;
  };
  Writes m_writes;
};

}  // namespace orbis

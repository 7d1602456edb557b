// The conversion between a configuration image and the editor's records,
// as plain functions of their arguments: no window, no question, no state.
// Workspace::LoadSystems and Workspace::StoreSystems wrap them and keep the
// window in step; the compare, the report, the write and the dialogs call
// them directly.
#pragma once

#include <string>
#include <vector>

#include "configimage.h"
#include "records.h"

namespace orbis {

// The six systems, the channel tables and what each of the six positions holds.
struct ConfigRecords {
  ConfigRecords() {
    SlotFree.fill(kTrue);
    SlotScheme.fill(kNoScheme);
  }

  Array1<TSystemRec, kSystems> Systems;
  Array1<TFlowChanRec, kFlowChannels> FlowChans;
  Array1<TTempChanRec, kTempChannels> TempChans;
  Array1<TPresChanRec, kPresChannels> PresChans;

  Array1<Bool32, kSystems> SlotFree;
  Array1<SchemeKind, kSystems> SlotScheme;

  bool placed(int n) const { return SlotFree[n] == kFalse && IsScheme(SlotScheme[n]); }
  int placedCount() const;

  bool operator==(const ConfigRecords&) const = default;
};

// --- image -> records ---------------------------------------------------------------

// A link byte the load clears: position n and the value it held.
struct ClearedLink {
  int n;
  int raw;
};

// The add-to-system links the load clears in an image (partner above 6, a
// system named as its own partner, not mutual, partner position not
// configured), tested in order of n on the values the earlier tests left.
std::vector<ClearedLink> linksClearedByLoad(const TConfigImage& image);
// The image with those links cleared, as the load leaves it.
TConfigImage withLinksChecked(const TConfigImage& image);

// The records an image loads into. Fields the image leaves alone (the records
// of positions it does not configure, apart from their dTmin; the programmed
// flag of pressure channels 7 and 8) keep their values from `before`. Links
// are taken as withLinksChecked leaves them; the Used flags are counted.
ConfigRecords recordsFromImage(const TConfigImage& image, const ConfigRecords& before = {});

// --- records -> image ---------------------------------------------------------------

// GPulseMask of the records' flow channels.
uint8_t pulseMaskOf(const ConfigRecords& records);

// --- what travels with a system ------------------------------------------------------
// Beside its record a system owns bytes of the image: its on and stop bits and
// its add-to-system link. Wherever a system goes (dragged, closed up by the
// store, removed), these rules move them; the slot view and the dialogs call
// them rather than touching the bytes.

struct SystemBits {
  bool on = true;     // SysOnMask: in operation
  bool stop = false;  // SysStopMask: "Останов"
  bool operator==(const SystemBits&) const = default;
};
// What a removed system leaves on its position, and a newly placed system
// gets: in operation, not stopped, as the initialisation leaves every position.
constexpr SystemBits kFreeSlotBits{true, false};
SystemBits systemBitsOf(const TConfigImage& image, int n);
void setSystemBits(TConfigImage& image, int n, SystemBits bits);

// The settings of the system on src go to the free position dst: its link on
// both sides (the partner's AddToSys and the SysLink bytes) and its on and stop
// bits; src is left without a link and with the bits dst held while free, so
// that a move and the move back give the image it started from. Its record
// and its place are the caller's to move.
void moveSystemSettings(ConfigRecords& records, TConfigImage& image, int src, int dst);
// The record of a system taken off its position: not active, no channels.
void clearSystemRecord(TSystemRec& system);
// Removes the system on n: its record cleared, its link dissolved on both
// sides, its bits a free position's.
void removeSystemSettings(ConfigRecords& records, TConfigImage& image, int n);
// A system newly placed on t: no link, in operation, not stopped.
void newSystemSettings(ConfigRecords& records, TConfigImage& image, int t);

// Moves the system on src to the free position dst: its record, its scheme
// and its settings.
void moveSystem(ConfigRecords& records, TConfigImage& image, int src, int dst);
// Moves the configured positions down to 1..count, in order, with their settings.
void closeGaps(ConfigRecords& records, TConfigImage& image);
// The records with the gaps closed (closeGaps on a scratch image).
ConfigRecords withGapsClosed(const ConfigRecords& records);
bool hasGaps(const ConfigRecords& records);

// The image that storing the records over `base` gives: gaps closed as the
// save closes them with the user's consent, each system's bits and link moved
// with it; with no system placed, SysCount 0
// and every other field the store writes. Bytes the store does not own keep
// base's values.
TConfigImage imageFromRecords(const ConfigRecords& records, const TConfigImage& base);

// What a write of `edited` (and the records loaded from it or edited beside
// it) puts into a meter that holds `meter`: the meter's image, the device
// options of the edited image over it (the serial number only in service
// mode), then the records stored into it.
TConfigImage imageToWrite(const TConfigImage& meter, const TConfigImage& edited, const ConfigRecords& records,
                          bool serviceMode);

// The records as the image will hold them: stored over base and loaded back
// (steps rounded, caps applied). What a dialog shows once a value is applied.
ConfigRecords heldRecords(const ConfigRecords& records, const TConfigImage& base);

// --- counts and summaries ------------------------------------------------------------

// Marks the channels the placed systems use (the Used flags) and returns the
// number of used flow and temperature channels.
struct ChannelUse {
  int flow = 0;
  int temp = 0;
};
ChannelUse countChannelUse(ConfigRecords& records);

// Slot n's summary, as the window shows it, and whether it is complete (navy)
// rather than incomplete (red).
struct SystemSummary {
  std::string text;  // lines separated by '\r'
  bool complete = true;
  std::vector<std::string> lacks;  // what makes it incomplete: "не назначен канал t2"
};
SystemSummary systemSummary(const ConfigRecords& records, int n);

}  // namespace orbis

/*
 * Translates the configuration image into the editor's records and back, and carries a system's
 * link and its on and stop bits along when the system moves. Loading clears inconsistent links,
 * decodes each configured position and the channel tables, and ends by recounting the channels in
 * use. Storing works on copies: it closes the gaps between placed systems, then encodes the
 * records over a base image. A link lives twice, as AddToSys in the records and as SysLink bytes
 * in the image, so the functions that move or remove a system take both and change them together.
 */
#include "conversion.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "fieldcatalogue.h"

namespace orbis {

namespace {

// The catalogue's fields whose numbers the store rounds or caps.
const FieldDef& field(const char* key) {
  const FieldDef* d = findField(key);
  // The keys are literals in this source, so a missing entry is a programming mistake and is
  // asserted, not reported to the caller.
  assert(d && d->number != NumberCodec::None);
  return *d;
}

// Bit of channel c in a channel bitmask; channels outside 1..8 add nothing.
uint8_t channelBit(int32_t c) { return (c >= 1 && c <= 8) ? static_cast<uint8_t>(1u << (c - 1)) : 0; }

// Channel numbers from a bitmask, lowest first, at most `count` of them.
void channelsFromMask(uint8_t mask, int bits, int count, Array1<int32_t, 3>& out) {
  // With mask 0x0A and count 2, out[1] becomes 2 and out[2] becomes 4. Set bits beyond `count` are
  // dropped, and entries not reached keep their old value, so the caller clears `out` first. A
  // mask holds no order: channels assigned as 3, 1 come back as 1, 3.
  int i = 1;
  for (int c = 1; c <= bits; ++c) {
    if (i > count) break;
    if ((mask >> (c - 1)) & 1) out[i++] = c;
  }
}

// Returns the raw byte, which can be above 6; callers check it before using it as a position.
int linkAt(const TConfigImage& img, int n) { return img.u8(TConfigImage::at(off::SysLink, n, 1)); }

// The positions the image configures: 1..SysCount (6 at most) holding a known scheme.
bool configuresPosition(const TConfigImage& img, int n) {
  // A SysCount of 9 counts as 6. An unknown scheme byte on position 2 skips that position alone,
  // so 1 and 3 can load with a gap between them.
  return n <= std::min<int>(img.u8(off::SysCount), kSystems) && IsScheme(img.u8(TConfigImage::at(off::SysScheme, n, 1)));
}

}  // namespace

int ConfigRecords::placedCount() const {
  // Goes by SlotFree alone, whereas placed() also asks for a known scheme.
  int count = 0;
  for (int n = 1; n <= kSystems; ++n) count += SlotFree[n] == kFalse;
  return count;
}

// --- image -> records ---------------------------------------------------------------

std::vector<ClearedLink> linksClearedByLoad(const TConfigImage& image) {
  // Works on a copy so that each cleared link is seen by the later tests. With SysCount 1 and
  // positions 1 and 2 linked to each other, position 1 loses its link because 2 is not configured,
  // and then 2 loses its own because 1 no longer points back. Both are returned.
  std::vector<ClearedLink> cleared;
  TConfigImage img = image;
  for (int n = 1; n <= kSystems; ++n) {
    const int raw = linkAt(img, n);
    int l = raw;
    if (l == 0) continue;
    if (l > kSystems) l = 0;
    // A system is never its own partner (the store writes no such link either).
    if (l == n) l = 0;
    // The range test has to come first: from here on l serves as an index into the six link bytes.
    if (l != 0 && linkAt(img, l) != n) l = 0;
    if (l != 0 && !configuresPosition(img, l)) l = 0;
    if (l != raw) {
      img.setU8(TConfigImage::at(off::SysLink, n, 1), static_cast<uint8_t>(l));
      // Reports the value the byte held before, such as 9, not the 0 that replaces it.
      cleared.push_back({n, raw});
    }
  }
  return cleared;
}

TConfigImage withLinksChecked(const TConfigImage& image) {
  TConfigImage img = image;
  for (const ClearedLink& c : linksClearedByLoad(image)) img.setU8(TConfigImage::at(off::SysLink, c.n, 1), 0);
  return img;
}

ConfigRecords recordsFromImage(const TConfigImage& image, const ConfigRecords& before) {
  // Everything below reads the checked copy, so a link that fails the tests never reaches
  // AddToSys.
  const TConfigImage img = withLinksChecked(image);
  ConfigRecords r = before;

  // 1. Positions and systems.
  for (int n = 1; n <= kSystems; ++n) {
    r.SlotFree[n] = kTrue;
    r.SlotScheme[n] = kNoScheme;
    // An unconfigured position keeps the rest of its old record, and this flag keeps those
    // leftovers out of the channel count.
    r.Systems[n].Active = kFalse;
    if (!configuresPosition(img, n)) continue;
    const SchemeKind k = img.u8(TConfigImage::at(off::SysScheme, n, 1));
    r.SlotFree[n] = kFalse;
    r.SlotScheme[n] = k;
    // configuresPosition has already established that k is a known scheme, which makes it a valid
    // table index.
    const SchemeRow& row = SchemeTable[static_cast<size_t>(k)];
    TSystemRec& sys = r.Systems[n];
    sys.Active = kTrue;
    sys.GCount = row.GCount;
    sys.TCount = row.TCount;
    sys.ErrMask = img.u8(TConfigImage::at(off::SysErrMask, n, 1));
    // Entries the masks do not fill are cleared, so that no channel of an
    // earlier configuration shows up as this one's.
    sys.GChan.fill(0);
    sys.TChan.fill(0);
    sys.PChan.fill(0);
    channelsFromMask(img.u8(TConfigImage::at(off::SysGMask, n, 1)), kFlowChannels, sys.GCount, sys.GChan);
    // All eight bits are read although the records have seven temperature channels, so a system's
    // assignment to channel 8 survives a load and a store.
    channelsFromMask(img.u8(TConfigImage::at(off::SysTMask, n, 1)), kTempChannelsImage, sys.TCount, sys.TChan);
    // Pressure channels have no count of their own; they follow the number of temperature
    // channels.
    channelsFromMask(img.u8(TConfigImage::at(off::SysPMask, n, 1)), kPresChannels, sys.TCount, sys.PChan);
  }

  // 2. Flow-channel input type.
  for (int c = 1; c <= kFlowChannels; ++c) r.FlowChans[c].PulseInputs = img.bit(off::GPulseMask, c) ? 1 : 0;

  // 3. The nine per-flow-channel arrays.
  const long double gstep = GminPcntStep(img);
  for (const FlowArrayDef& a : kFlowArrays) {
    for (int c = 1; c <= kFlowChannels; ++c) {
      const int at = TConfigImage::at(a.offset, c, a.elemSize);
      TFlowChanRec& ch = r.FlowChans[c];
      switch (a.array) {
        case FlowArray::DU: ch.DU = img.u16be(at); break;
        // Taken as a raw word because a trip through a float need not preserve every bit pattern.
        case FlowArray::FlowKept: ch.FlowKept = img.raw32(at); break;
        case FlowArray::Gmax: ch.Gmax = img.f32be(at); break;
        case FlowArray::Fmax: ch.Fmax = img.f32be(at); break;
        case FlowArray::Kv: ch.Kv = img.f32be(at); break;
        case FlowArray::FlowSpare1:
        case FlowArray::FlowSpare2: break;  // not held by the records
        // A byte of 20 loads as 5 % where the step is 0.25 %, and as 1 % where it is 0.05 %.
        case FlowArray::GminPcnt: ch.GminPcnt = static_cast<float>(img.u8(at) * gstep); break;
        case FlowArray::GmaxPcnt: ch.GmaxPcnt = img.u8(at); break;
      }
    }
  }

  // 4. Temperature channels.
  for (int c = 1; c <= kTempChannels; ++c) {
    // The image marks measured channels and the record marks programmed ones, hence the negation.
    r.TempChans[c].TprogFl = ToBool32(!img.bit(off::TMeasMask, c));
    r.TempChans[c].Tprog = img.f32be(TConfigImage::at(off::Tprog, c, 4));
  }

  // 5. Pressure channels; the flag of 7 and 8 stays as it was.
  for (int c = 1; c <= kPresMeasured; ++c) r.PresChans[c].PprogFl = ToBool32(!img.bit(off::PMeasMask, c));
  for (int c = 1; c <= kPresChannels; ++c) r.PresChans[c].Pprog = img.f32be(TConfigImage::at(off::Pprog, c, 4));
  for (int c = 1; c <= kPresMeasured; ++c) {
    TPresChanRec& p = r.PresChans[c];
    p.Irange = img.u8(TConfigImage::at(off::Irange, c, 1));
    p.Pmin = img.f32be(TConfigImage::at(off::Pmin, c, 4));
    p.Pmax = img.f32be(TConfigImage::at(off::Pmax, c, 4));
    // The product is formed in long double and rounded to float once: 25 steps give 2.5 MPa.
    p.Pdog = static_cast<float>(img.u8(TConfigImage::at(off::Pdog, c, 1)) * kPdogStep);
  }

  // 6. dTmin of every system, configured or not.
  for (int n = 1; n <= kSystems; ++n) r.Systems[n].dTmin = img.f32be(TConfigImage::at(off::dTmin, n, 4));

  // 7. Add-to-system links of the configured positions; only scheme 5 is added to another.
  for (int n = 1; n <= kSystems; ++n)
    if (r.SlotFree[n] == kFalse)
      r.Systems[n].AddToSys = r.SlotScheme[n] == kFlowMeterScheme ? static_cast<uint8_t>(linkAt(img, n)) : 0;

  // Must come last, since it reads the schemes, Active flags and channel lists filled in above.
  countChannelUse(r);
  return r;
}

// --- records -> image ---------------------------------------------------------------

uint8_t pulseMaskOf(const ConfigRecords& records) {
  // Pulse inputs on channels 1 and 3 give 0x05.
  uint8_t pulse = 0;
  for (int c = 1; c <= kFlowChannels; ++c)
    if (records.FlowChans[c].PulseInputs != 0) pulse |= channelBit(c);
  return pulse;
}

SystemBits systemBitsOf(const TConfigImage& img, int n) {
  return {img.bit(off::SysOnMask, n), img.bit(off::SysStopMask, n)};
}

void setSystemBits(TConfigImage& img, int n, SystemBits bits) {
  img.setBit(off::SysOnMask, n, bits.on);
  img.setBit(off::SysStopMask, n, bits.stop);
}

namespace {
bool validPosition(int n) { return n >= 1 && n <= kSystems; }
void setLink(TConfigImage& img, int n, int v) {
  // Partner numbers can come straight from image bytes; one outside 1..6 would otherwise overwrite
  // a neighbouring field.
  if (validPosition(n)) img.setU8(TConfigImage::at(off::SysLink, n, 1), static_cast<uint8_t>(v));
}
}  // namespace

void moveSystemSettings(ConfigRecords& r, TConfigImage& img, int src, int dst) {
  // The record tells the direction of the link, which the mutual bytes cannot: a nonzero AddToSys
  // means this system is added to l. When it is 0, a nonzero link byte names a system added to
  // this one. Moving 4 to 2 with AddToSys 1 leaves SysLink 1 = 2, 2 = 1 and 4 = 0.
  const int l = r.Systems[src].AddToSys;
  if (l != 0) {
    // The moved system is added to system l.
    setLink(img, l, dst);
    setLink(img, dst, l);
    setLink(img, src, 0);
  } else if (const int c = linkAt(img, src); c != 0) {
    // System c is added to the moved system.
    setLink(img, c, dst);
    setLink(img, dst, c);
    setLink(img, src, 0);
  }
  // Systems added to the moved one now name its new position; dst is skipped because its own link
  // is set just below.
  for (int n = 1; n <= kSystems; ++n)
    if (n != dst && r.Systems[n].AddToSys == src) r.Systems[n].AddToSys = static_cast<uint8_t>(dst);
  r.Systems[dst].AddToSys = static_cast<uint8_t>(l);
  r.Systems[src].AddToSys = 0;

  // The bits trade places: the freed position takes those dst held while free.
  const SystemBits moving = systemBitsOf(img, src);
  // The bits of src were saved above because this line overwrites them.
  setSystemBits(img, src, systemBitsOf(img, dst));
  setSystemBits(img, dst, moving);
}

void clearSystemRecord(TSystemRec& s) {
  // AddToSys, ErrMask and dTmin are left alone. removeSystemSettings relies on this: it reads
  // AddToSys after calling here.
  s.Active = kFalse;
  s.GChan.fill(0);
  s.TChan.fill(0);
  s.PChan.fill(0);
  s.GCount = 0;
  s.TCount = 0;
}

void removeSystemSettings(ConfigRecords& r, TConfigImage& img, int o) {
  clearSystemRecord(r.Systems[o]);
  // Still the old partner, as clearSystemRecord does not touch it; it is needed to find the other
  // side of the link.
  const int l = r.Systems[o].AddToSys;
  if (l != 0) {
    setLink(img, l, 0);
    setLink(img, o, 0);
  } else if (const int c = linkAt(img, o); c != 0) {
    // The system added to the removed one loses its partner.
    setLink(img, c, 0);
    setLink(img, o, 0);
    // c is a raw image byte, so it is checked before it indexes the records.
    if (validPosition(c)) r.Systems[c].AddToSys = 0;
  }
  r.Systems[o].AddToSys = 0;
  setSystemBits(img, o, kFreeSlotBits);
}

void newSystemSettings(ConfigRecords& r, TConfigImage& img, int t) {
  // Clears this side of the link only. A system still on t has to be removed first, or its partner
  // would go on naming t.
  setLink(img, t, 0);
  r.Systems[t].AddToSys = 0;
  setSystemBits(img, t, kFreeSlotBits);
}

void moveSystem(ConfigRecords& r, TConfigImage& img, int src, int dst) {
  // src and dst must differ: with equal positions the next line would mark the system's own place
  // free.
  r.SlotFree[dst] = kFalse;
  r.SlotFree[src] = kTrue;
  r.SlotScheme[dst] = r.SlotScheme[src];
  r.SlotScheme[src] = kNoScheme;
  // The record is copied before moveSystemSettings runs, because that sets AddToSys on dst and
  // zeroes it on src; a later copy would lose the link.
  r.Systems[dst] = r.Systems[src];
  moveSystemSettings(r, img, src, dst);
  r.Systems[src].Active = kFalse;
}

bool hasGaps(const ConfigRecords& r) {
  // i advances on placed positions only. With 1 and 3 placed, position 3 meets i = 2, which is a
  // gap.
  int i = 0;
  for (int n = 1; n <= kSystems; ++n)
    if (r.SlotFree[n] == kFalse && n != ++i) return true;
  return false;
}

void closeGaps(ConfigRecords& r, TConfigImage& img) {
  // Going upwards keeps the target free, since i never passes n and every position between them is
  // empty or already vacated. Systems on 2 and 4, with 4 added to 2, end on 1 and 2: the first
  // move changes the AddToSys of 4 to 1, and the second writes SysLink 1 = 2 and 2 = 1.
  int i = 0;
  for (int n = 1; n <= kSystems; ++n) {
    if (r.SlotFree[n] != kFalse) continue;
    if (n != ++i) moveSystem(r, img, n, i);
  }
}

ConfigRecords withGapsClosed(const ConfigRecords& records) {
  ConfigRecords r = records;
  // A blank image is enough here, because moveSystemSettings updates AddToSys from the records
  // themselves.
  TConfigImage scratch;
  closeGaps(r, scratch);
  return r;
}

TConfigImage imageFromRecords(const ConfigRecords& records, const TConfigImage& base) {
  TConfigImage img = base;
  ConfigRecords r = records;
  // Both arguments are copies, so the caller's systems stay on their positions while the stored
  // image has them closed up.
  closeGaps(r, img);
  const int count = r.placedCount();

  img.setU8(off::GPulseMask, pulseMaskOf(r));

  // Systems 1..count; the entries beyond keep their bytes.
  img.setU8(off::SysCount, static_cast<uint8_t>(count));
  uint8_t gUsed = 0;
  for (int i = 1; i <= count; ++i) {
    const TSystemRec& sys = r.Systems[i];
    img.setU8(TConfigImage::at(off::SysErrMask, i, 1), sys.ErrMask);
    img.setU8(TConfigImage::at(off::SysScheme, i, 1), static_cast<uint8_t>(r.SlotScheme[i]));
    uint8_t g = 0, t = 0, p = 0;
    // The channel lists have three entries, which bounds the loop whatever the count says. An
    // unassigned channel, 0, adds no bit.
    for (int j = 1; j <= std::min<int>(sys.GCount, 3); ++j) g |= channelBit(sys.GChan[j]);
    for (int j = 1; j <= std::min<int>(sys.TCount, 3); ++j) t |= channelBit(sys.TChan[j]);
    for (int j = 1; j <= std::min<int>(sys.TCount, 3); ++j) p |= channelBit(sys.PChan[j]);
    img.setU8(TConfigImage::at(off::SysGMask, i, 1), g);
    img.setU8(TConfigImage::at(off::SysTMask, i, 1), t);
    img.setU8(TConfigImage::at(off::SysPMask, i, 1), p);
    gUsed |= g;
  }
  img.setU8(off::GUsedMask, gUsed);

  // The nine per-flow-channel arrays.
  for (const FlowArrayDef& a : kFlowArrays) {
    for (int c = 1; c <= kFlowChannels; ++c) {
      const int at = TConfigImage::at(a.offset, c, a.elemSize);
      const TFlowChanRec& ch = r.FlowChans[c];
      switch (a.array) {
        // Fields that need rounding or a cap go through their catalogue definition; the other
        // reals are written as they are.
        case FlowArray::DU: encodeNumber(field("DU"), img, c, ch.DU); break;
        case FlowArray::FlowKept: img.setRaw32(at, ch.FlowKept); break;
        case FlowArray::Gmax: img.setF32be(at, ch.Gmax); break;
        case FlowArray::Fmax: img.setF32be(at, ch.Fmax); break;
        case FlowArray::Kv: img.setF32be(at, ch.Kv); break;
        case FlowArray::FlowSpare1:
        case FlowArray::FlowSpare2: break;  // left as the image holds them
        case FlowArray::GminPcnt:
          // The byte holds 0..255 steps; a larger value stores 255 rather than wrap.
          encodeNumber(field("GminPcnt"), img, c, ch.GminPcnt);
          break;
        case FlowArray::GmaxPcnt: encodeNumber(field("GmaxPcnt"), img, c, ch.GmaxPcnt); break;
      }
    }
  }

  // Temperature channels 1..7; the eighth position keeps the image's bytes.
  uint8_t tmeas = img.u8(off::TMeasMask) & 0x80;
  for (int c = 1; c <= kTempChannels; ++c) {
    // Channels 1 and 2 measured, with the eighth bit set in the base, give 0x83.
    if (r.TempChans[c].TprogFl == kFalse) tmeas |= channelBit(c);
    img.setF32be(TConfigImage::at(off::Tprog, c, 4), r.TempChans[c].Tprog);
  }
  img.setU8(off::TMeasMask, tmeas);

  // Pressure channels; 7 and 8 are programmed values only, their bits stay 0.
  uint8_t pmeas = 0;
  for (int c = 1; c <= kPresMeasured; ++c)
    if (r.PresChans[c].PprogFl == kFalse) pmeas |= channelBit(c);
  img.setU8(off::PMeasMask, pmeas);
  for (int c = 1; c <= kPresChannels; ++c) img.setF32be(TConfigImage::at(off::Pprog, c, 4), r.PresChans[c].Pprog);
  for (int c = 1; c <= kPresMeasured; ++c) {
    const TPresChanRec& p = r.PresChans[c];
    encodeNumber(field("Pdog"), img, c, p.Pdog);
    img.setU8(TConfigImage::at(off::Irange, c, 1), static_cast<uint8_t>(p.Irange & 0xFF));
    img.setF32be(TConfigImage::at(off::Pmin, c, 4), p.Pmin);
    img.setF32be(TConfigImage::at(off::Pmax, c, 4), p.Pmax);
  }

  // Covers all six positions, not just the first `count`, to match the load, which reads dTmin for
  // each of them.
  for (int n = 1; n <= kSystems; ++n) img.setF32be(TConfigImage::at(off::dTmin, n, 4), r.Systems[n].dTmin);

  // Links, rebuilt from the configured positions alone.
  for (int n = 1; n <= kSystems; ++n) img.setU8(TConfigImage::at(off::SysLink, n, 1), 0);
  // Each link is written on both sides, since the load clears one that is not mutual: system 3
  // added to 1 gives SysLink 3 = 1 and 1 = 3. A link to itself or beyond `count` is dropped.
  for (int n = 1; n <= count; ++n) {
    const int m = r.Systems[n].AddToSys;
    if (m != 0 && m != n && m <= count) {
      img.setU8(TConfigImage::at(off::SysLink, n, 1), static_cast<uint8_t>(m));
      img.setU8(TConfigImage::at(off::SysLink, m, 1), static_cast<uint8_t>(n));
    }
  }

  // These bytes end as 0 whatever the base held, so a stored image can differ from its base with
  // nothing edited.
  img.setU8(off::ZeroOnStoreA, 0);
  img.setU8(off::ZeroOnStoreA + 1, 0);
  img.setU8(off::ZeroOnStoreB, 0);
  img.setU8(off::ZeroOnStoreC, 0);
  return img;
}

TConfigImage imageToWrite(const TConfigImage& meter, const TConfigImage& edited, const ConfigRecords& records,
                          bool serviceMode) {
  TConfigImage image = meter;
  // Whole bytes: the on and stop masks go over as the edited image holds them.
  for (const FieldItem& it : fieldItems()) {
    if (it.def->written != Written::Kept && !(serviceMode && it.def->written == Written::ServiceMode)) continue;
    for (int at = it.offset; at < it.offset + it.size; ++at) image.setU8(at, edited.u8(at));
  }
  // The records go in last so that closing the gaps moves the on and stop bits of the edited image
  // along with their systems.
  return imageFromRecords(records, image);
}

ConfigRecords heldRecords(const ConfigRecords& records, const TConfigImage& base) {
  // Only the channel tables hold values that a store rounds or caps; the
  // systems' own fields go through the image unchanged, and the positions
  // stay where the editor has them.
  const ConfigRecords back = recordsFromImage(imageFromRecords(records, base), records);
  // The channel tables are indexed by channel, so closing the gaps does not shift them, whereas
  // the system records in `back` may sit on other positions. A GminPcnt of 100 with 0.25 % steps
  // would need 400 steps, is stored as 255 and shows as 63.75.
  ConfigRecords held = records;
  held.FlowChans = back.FlowChans;
  held.TempChans = back.TempChans;
  held.PresChans = back.PresChans;
  return held;
}

// --- counts and summaries ------------------------------------------------------------

ChannelUse countChannelUse(ConfigRecords& r) {
  for (int c = 1; c <= kFlowChannels; ++c) r.FlowChans[c].Used = kFalse;
  for (int c = 1; c <= kTempChannels; ++c) r.TempChans[c].Used = kFalse;
  for (int c = 1; c <= kPresChannels; ++c) r.PresChans[c].Used = kFalse;
  for (int n = 1; n <= kSystems; ++n) {
    // The scheme is tested before it is used as a table index on the next line.
    if (!IsScheme(r.SlotScheme[n]) || r.Systems[n].Active == kFalse) continue;
    const SchemeRow& row = SchemeTable[static_cast<size_t>(r.SlotScheme[n])];
    const TSystemRec& sys = r.Systems[n];
    for (int i = 1; i <= row.GCount; ++i)
      if (sys.GChan[i] >= 1 && sys.GChan[i] <= kFlowChannels) r.FlowChans[sys.GChan[i]].Used = kTrue;
    // A temperature channel 8 kept from an image marks no entry.
    for (int i = 1; i <= row.TCount; ++i)
      if (sys.TChan[i] >= 1 && sys.TChan[i] <= kTempChannels) r.TempChans[sys.TChan[i]].Used = kTrue;
    for (int i = 1; i <= row.TCount; ++i)
      if (sys.PChan[i] >= 1 && sys.PChan[i] <= kPresChannels) r.PresChans[sys.PChan[i]].Used = kTrue;
  }
  ChannelUse use;
  // Counts flags, not assignments: systems on flow channels 1, 2 and 2, 3 use three channels.
  for (int c = 1; c <= kFlowChannels; ++c) use.flow += r.FlowChans[c].Used != kFalse;
  for (int c = 1; c <= kTempChannels; ++c) use.temp += r.TempChans[c].Used != kFalse;
  return use;
}

SystemSummary systemSummary(const ConfigRecords& r, int n) {
  SystemSummary s;
  // An empty or invalid slot returns empty text with `complete` still true, so callers cannot take
  // `complete` alone as a sign of a placed system.
  if (n < 1 || n > kSystems || !IsScheme(r.SlotScheme[n])) return s;
  const SchemeRow& row = SchemeTable[static_cast<size_t>(r.SlotScheme[n])];
  const TSystemRec& sys = r.Systems[n];
  const bool active = sys.Active != kFalse;
  for (int i = 1; i <= row.GCount; ++i) {
    s.text += "G" + std::to_string(i) + " - к";
    const int32_t c = sys.GChan[i];
    if (active && c >= 1 && c <= kFlowChannels) {
      s.text += std::to_string(c) + " ДУ";
      // A DU of 0 stands for not set: channel 2 shows "ДУ50" when its DU is 50 and "ДУ?" when it
      // is 0.
      if (r.FlowChans[c].DU != 0) {
        s.text += std::to_string(r.FlowChans[c].DU);
      } else {
        s.text += "?";
        s.complete = false;
        s.lacks.push_back("не задан ДУ канала расхода " + std::to_string(c));
      }
    } else {
      s.text += "x";
      s.complete = false;
      s.lacks.push_back("не назначен канал G" + std::to_string(i));
    }
    s.text += '\r';
  }
  for (int i = 1; i <= row.TCount; ++i) {
    s.text += "t" + std::to_string(i) + " - канал ";
    const int32_t c = sys.TChan[i];
    // Tests for nonzero rather than 1..7, so a channel 8 kept from an image shows as assigned.
    if (active && c != 0) {
      s.text += std::to_string(c);
    } else {
      s.text += "x";
      s.complete = false;
      s.lacks.push_back("не назначен канал t" + std::to_string(i));
    }
    s.text += '\r';
  }
  // Drops the separator after the last line; the test is needed because pop_back on an empty
  // string is undefined.
  if (!s.text.empty()) s.text.pop_back();
  return s;
}

}  // namespace orbis

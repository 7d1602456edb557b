// The link in virtual time against the emulator's meter, the fault of each
// reply and the commands taken from the input. Within the fault model (the
// input's first byte even: replies lost, late by any amount, in pieces or
// after noise, never twice nor out of order) every reply the link takes must
// be the answer to the request it was taken for, and every read that
// succeeds must hold the meter's bytes; beyond it the link must still end
// every command and stay sound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "link/frame.h"
#include "link/umod07.h"
#include "tests/support/simline.h"

namespace {

void checkAt(bool ok, int line, const orbis::test::ProvenanceCheck* provenance = nullptr) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  if (provenance) {
    for (const std::string& v : provenance->violations) std::fprintf(stderr, "%s\n", v.c_str());
    std::fprintf(stderr, "%s", provenance->trace().c_str());
  }
  std::abort();
}
#define check(ok) checkAt((ok), __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbis;
  if (size < 2) return 0;
  const bool beyond = data[0] & 1;
  const size_t commands = std::min<size_t>(data[1] % 16 + 1, 16);
  const uint8_t* script = data + 2;
  const size_t scriptSize = size - 2;

  test::VirtualClock clock;
  sim::Meter meter;
  for (size_t i = 0; i < meter.config.size(); ++i) meter.config[i] = uint8_t(i * 13 + i / 64);
  auto owned = std::make_unique<test::SimLine>(meter, clock);
  test::SimLine& line = *owned;
  line.faults = [&](size_t request) {
    test::ReplyFault f;
    if (request >= scriptSize) return f;
    const uint8_t b = script[request];
    switch (b & 7) {
      case 1: f.lost = true; break;
      case 2: f.delayMs = 100 + (b >> 3) * 60; break;  // up to about 2 s late
      case 3: f.splitAt = 1 + (b >> 3); f.splitGapMs = b >> 4; break;
      case 4: f.noiseBefore.assign(1 + (b >> 5), uint8_t(b)); break;
      case 5: if (beyond) { f.copies = 2; f.copyGapMs = (b >> 3) * 40; } break;
      case 6: if (beyond) { f.overtaken = true; f.delayMs = 200 + (b >> 3) * 50; } break;
      default: break;
    }
    return f;
  };
  if (beyond && scriptSize > 0 && (script[0] & 0x80))
    line.unsolicited(script[0] * 4.0, frame::buildReply(0, 0x0F, 0x01, std::vector<uint8_t>(64, 0x5A)));
  if (scriptSize > 1 && (script[1] & 0x80))
    line.owedFromBefore(frame::buildRequest(0, frame::GroupIdentify, frame::CodeIdentify, {}), script[1] & 0x7F);

  Tmod07 link(std::move(owned), &clock);
  test::ProvenanceCheck provenance(line);
  link.setObserver(&provenance);
  link.SetNr(1 + (data[1] >> 4) % 5);
  check(link.OpenPort("fuzz", 57600));
  for (size_t c = 0; c < commands; ++c) {
    const uint8_t pick = c + 2 < scriptSize ? script[scriptSize - 1 - c] : uint8_t(c);
    uint8_t buffer[66];
    std::fill(std::begin(buffer), std::end(buffer), 0xC3);
    const uint16_t start = uint16_t((pick >> 3) % 32 * 64);
    switch (pick % 4) {
      case 0: {
        const int32_t status = link.ReadBlock(0, start, 64, buffer + 1);
        check(buffer[0] == 0xC3 && buffer[65] == 0xC3);
        if (status == link::Ok && !beyond)
          check(std::equal(buffer + 1, buffer + 65, meter.config.begin() + start));
        break;
      }
      case 1:
        (void)link.Identify(0);
        break;
      case 2: {
        const int32_t status = link.ReadAux(0, 128, 4, buffer + 1);
        check(buffer[0] == 0xC3 && buffer[5] == 0xC3);
        if (status == link::Ok && !beyond) check(std::equal(buffer + 1, buffer + 5, meter.aux.begin() + 128));
        break;
      }
      default:
        (void)link.WriteBlock(0, start, 64, buffer + 1);
        check(buffer[0] == 0xC3 && buffer[65] == 0xC3);
        break;
    }
  }
  if (!beyond) checkAt(provenance.violations.empty(), __LINE__, &provenance);
  return 0;
}

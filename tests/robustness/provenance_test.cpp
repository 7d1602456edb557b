// The device operations in virtual time against the emulator's meter behind
// a fault script per reply: every reply the link takes is the meter's answer
// to the request it was taken for, every success holds exactly the meter's
// memory, every failure says so, and within the fault model the scripts
// that leave the line quiet enough succeed.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>

#include "link/frame.h"
#include "ops/initscript.h"
#include "tests/robustness/faults.h"
#include "tests/support/virtualops.h"

namespace orbis::test {
namespace {

enum class Op { Read, Write, Typical, Init, Clock };
const char* const kOpNames[] = {"read", "write", "typical", "init", "clock"};

// A random fault script: per reply, and on the line around them.
struct Script {
  std::vector<ReplyFault> faults;  // by request index; beyond: none
  std::vector<std::pair<double, std::vector<uint8_t>>> unsolicited;
  std::vector<std::pair<std::vector<uint8_t>, int>> owedBefore;
  bool beyondModel = false;  // copies, overtaking or unasked frames
  bool quiet = true;         // within the model and late by less than the reply budget
  std::string text;
};

std::vector<uint8_t> someRequest(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0:
      return frame::buildRequest(0, frame::GroupIdentify, frame::CodeIdentify, {});
    case 1:
      return frame::buildRequest(0, frame::GroupMemory, frame::CodeReadAux, std::vector<uint8_t>{128, 4});
    case 2:
      return frame::buildRequest(0, frame::GroupMemory, frame::CodeReadBlock,
                                 std::vector<uint8_t>{uint8_t(rng() % 8), uint8_t((rng() % 4) * 64), 64});
    default:
      return frame::buildRequest(0, frame::GroupMemory, frame::CodeWriteAux, std::vector<uint8_t>(11, 0));
  }
}

Script randomScript(std::mt19937& rng, bool beyond) {
  Script s;
  std::uniform_real_distribution<double> u(0, 1);
  const int owed = int(rng() % 3);
  for (int i = 0; i < owed; ++i) {
    // Owed to an earlier process: within the first byte's budget of the start.
    const int delay = int(rng() % 150);
    s.owedBefore.emplace_back(someRequest(rng), delay);
    s.text += "owed from before, " + std::to_string(delay) + " ms; ";
  }
  int lostRun = 0;
  // How often a reply meets a fault: from a clean line to a bad one.
  const double rates[] = {0.0, 0.01, 0.04, 0.15};
  const double rate = rates[rng() % 4];
  // Beyond the model, one kind of fault a script, copies or frames nobody
  // asked for: a copy and a reply overtaken by the next can cancel each
  // other's shift without evidence, and so can a reply overtaken and a late
  // one (overtaking is left to the rows below).
  const int kind = 2 * int(rng() % 2);
  for (size_t i = 0; i < 400; ++i) {
    ReplyFault f;
    const double p = u(rng) < rate ? u(rng) * 0.2 : 1.0;
    if (p >= 0.2 && u(rng) < rate) f.delayMs = 2 + int(rng() % 100);  // late within the reply budget
    std::string what;
    // Beyond the model, a lost reply right after a copy would make up for
    // the shift the copy made, and leave no evidence at all: those scripts
    // lose nothing.
    if (p < 0.05 && !beyond) {
      f.lost = true;
      what = "lost";
      if (++lostRun > 1) s.quiet = false;
    } else if (p < 0.10) {
      f.delayMs = 150 + int(rng() % 3000);
      s.quiet = false;
      what = "late " + std::to_string(f.delayMs);
    } else if (p < 0.13) {
      f.splitAt = 1 + int(rng() % 60);
      f.splitGapMs = int(rng() % 30);
      what = "split";
    } else if (p < 0.15) {
      f.noiseBefore.resize(1 + rng() % 12);
      for (uint8_t& b : f.noiseBefore) b = uint8_t(rng() % 0xA0);
      what = "noise";
    } else if (beyond && kind == 0 && p < 0.18) {
      f.copies = 2;
      f.copyGapMs = 10 + int(rng() % 2500);
      s.beyondModel = true;
      what = "twice";
    } else if (beyond && kind == 1 && p < 0.20) {
      f.overtaken = true;
      f.delayMs = 200 + int(rng() % 2000);
      s.beyondModel = true;
      what = "overtaken";
    }
    if (!f.lost) lostRun = 0;
    if (!what.empty()) s.text += std::to_string(i) + " " + what + "; ";
    s.faults.push_back(f);
  }
  if (beyond && kind == 2) {
    const double at = double(rng() % 20000);
    std::vector<uint8_t> data(rng() % 71);
    for (uint8_t& b : data) b = uint8_t(rng());
    s.unsolicited.emplace_back(at, frame::buildReply(0, 0x0F, 0x01, data));
    s.beyondModel = true;
    s.text += "unasked at " + std::to_string(int(at)) + "; ";
  }
  if (s.beyondModel) s.quiet = false;
  return s;
}

std::tm fixedTime() {
  std::tm t{};
  t.tm_sec = 5;
  t.tm_min = 4;
  t.tm_hour = 3;
  t.tm_mday = 2;
  t.tm_mon = 0;
  t.tm_year = 127;
  t.tm_wday = 6;
  return t;
}

struct Outcome {
  OpResult result = OpResult::Failed;
  std::string problem;  // empty when every check held
};

// Runs op under the script on a fresh meter and link and checks its outcome.
Outcome runScript(Op op, const Script& script, uint32_t seed) {
  std::mt19937 rng(seed);
  VirtualOps v(sim::Preset::Orb26);
  const TConfigImage memory = randomMemory(rng);
  std::copy_n(memory.data(), kImageSize, v.meter.config.begin());
  v.meter.applyPreset(sim::Preset::Orb26);
  v.line.faults = [&](size_t i) { return i < script.faults.size() ? script.faults[i] : ReplyFault{}; };
  for (const auto& [at, frame] : script.unsolicited) v.line.unsolicited(at, frame);
  for (const auto& [request, delay] : script.owedBefore) v.line.owedFromBefore(request, delay);
  v.link->localTime = fixedTime;
  v.ws.ConfigImage = editedImage();
  v.ws.LoadSystems();

  Outcome out;
  Operations ops = v.ops();
  switch (op) {
    case Op::Read: out.result = ops.mxFSB_ReadRTCClick(); break;
    case Op::Write: out.result = ops.mxFSB_WriteClick(); break;
    case Op::Typical: out.result = ops.mxFSB_TypCfgClick(); break;
    case Op::Init: out.result = ops.mxFSB_InitClick(); break;
    case Op::Clock: out.result = ops.mxFSB_SetDateTimeClick(); break;
  }
  const auto meterImage = [&] {
    TConfigImage img;
    for (int i = 0; i < kImageSize; ++i) img.setU8(i, v.meter.config[size_t(i)]);
    return img;
  };
  std::string& problem = out.problem;
  if (!script.beyondModel && !v.check.violations.empty()) problem = v.check.violations.front();
  if (out.result == OpResult::Done) {
    switch (op) {
      case Op::Read:
        if (!(ops.lastRead() == meterImage())) problem = "a read that is not the meter's memory";
        break;
      case Op::Write:
        if (!(v.ws.ConfigImage == meterImage())) problem = "the editor does not hold what the meter holds";
        break;
      case Op::Init:
        // The read that ends it.
        if (!(ops.lastRead() == meterImage())) problem = "the read after it is not the meter's memory";
        break;
      case Op::Typical: {
        const auto t = v.templateBytes(1);  // orb26.rtc
        if (!std::equal(t.begin(), t.end(), v.meter.config.begin())) problem = "the meter does not hold the template";
        if (!(ops.lastRead() == meterImage())) problem = "the read after it is not the meter's memory";
        break;
      }
      case Op::Clock: {
        const uint8_t want[] = {0x05, 0, 0x04, 0, 0x03, 0, 7, 0x02, 0x01, 0x27};
        if (!std::equal(std::begin(want), std::end(want), v.meter.aux.begin())) problem = "the clock not set";
        break;
      }
    }
  } else {
    const auto messages = v.host.messages();
    const bool said = std::any_of(messages.begin(), messages.end(),
                                  [](const std::string& m) { return m.rfind("error ", 0) == 0; });
    if (!said && out.result == OpResult::Failed) problem = "a failure without a message";
    // What the meter or the line did, on a line of its own: "Причина: ...".
    const bool named = std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
      return m.rfind("error ", 0) == 0 && m.find("\rПричина: ") != std::string::npos;
    });
    if (said && !named && problem.empty()) problem = "a failure that names no cause";
    if (script.quiet && problem.empty()) problem = "failed on a line quiet enough to succeed";
  }
  if (!problem.empty()) {
    problem += "\n" + std::string(kOpNames[int(op)]) + ", seed " + std::to_string(seed) + ": " + script.text;
    const auto messages = v.host.messages();
    for (const std::string& m : messages) problem += "\n" + m;
    problem += "\n" + v.check.trace().substr(0, 6000);
    if (const char* dump = std::getenv("ORBIS_PROVENANCE_TRACE")) {
      if (std::FILE* f = std::fopen(dump, "w")) {
        std::fputs(v.check.trace().c_str(), f);
        std::fclose(f);
      }
    }
  }
  return out;
}

// Thousands of random scripts over every operation: within the fault model
// (loss, any delay, replies owed from before, noise, replies in pieces) and
// beyond it (copies, overtaking, frames nobody asked for).
TEST(Provenance, EveryReplyTakenIsItsRequestsAnswerAndEverySuccessIsTheMeters) {
  const auto t0 = std::chrono::steady_clock::now();
  int runs = 0, done = 0, quiet = 0;
  for (const bool beyond : {false, true}) {
    std::mt19937 rng(beyond ? 2027 : 30);
    for (int i = 0; i < 1500; ++i) {
      const Op op = Op(rng() % 5);
      const Script script = randomScript(rng, beyond);
      const uint32_t seed = rng();
      const Outcome o = runScript(op, script, seed);
      ++runs;
      done += o.result == OpResult::Done;
      quiet += script.quiet;
      ASSERT_TRUE(o.problem.empty()) << o.problem;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::cout << "provenance: " << runs << " scripts, " << done << " succeeded, " << quiet << " quiet, "
            << int(runs / seconds) << " per second" << std::endl;
}

}  // namespace
}  // namespace orbis::test

namespace orbis::test {
namespace {

// The faults as they were met, one row each, in virtual time: every row
// ends with the meter's exact memory.
TEST(Provenance, TheFaultsAsMetEndWithTheMetersMemory) {
  const auto request = [](uint8_t group, uint8_t code, std::vector<uint8_t> data) {
    return frame::buildRequest(0, group, code, data);
  };
  const auto clockWrite = request(frame::GroupMemory, frame::CodeWriteAux, std::vector<uint8_t>(11, 0));
  const auto blockRead = request(frame::GroupMemory, frame::CodeReadBlock, {0, 0x40, 64});
  const auto lateAt = [](size_t index, int ms) {
    return [=](size_t i) {
      ReplyFault f;
      if (i == index) f.delayMs = ms;
      return f;
    };
  };
  struct Row {
    const char* name;
    Op op;
    sim::Preset preset;
    std::function<void(SimLine&)> arrange;
  };
  const Row rows[] = {
      {"the clock's second reply still owed when a read starts", Op::Read, sim::Preset::Orb26,
       [&](SimLine& l) { l.owedFromBefore(clockWrite, 60); }},
      {"a killed read's block reply still owed", Op::Read, sim::Preset::Orb26,
       [&](SimLine& l) { l.owedFromBefore(blockRead, 100); }},
      {"a reply sent twice, 10 ms apart", Op::Read, sim::Preset::Orb26,
       [](SimLine& l) {
         l.faults = [](size_t i) {
           ReplyFault f;
           if (i == 12) f.copies = 2, f.copyGapMs = 10;
           return f;
         };
       }},
      {"a reply sent twice, 2.5 s apart", Op::Read, sim::Preset::Orb26,
       [](SimLine& l) {
         l.faults = [](size_t i) {
           ReplyFault f;
           if (i == 12) f.copies = 2, f.copyGapMs = 2500;
           return f;
         };
       }},
      {"a reply overtaken by the next", Op::Read, sim::Preset::Orb26,
       [](SimLine& l) {
         l.faults = [](size_t i) {
           ReplyFault f;
           if (i == 12) f.overtaken = true, f.delayMs = 30;
           return f;
         };
       }},
      {"a valid frame nobody asked for", Op::Read, sim::Preset::Orb26,
       [](SimLine& l) { l.unsolicited(300, frame::buildReply(0, 0x0F, 0x01, std::vector<uint8_t>(64, 0x5A))); }},
      // Later than the quiet start waits: taken for the identification, then
      // the meter's own reply shows it was not (and the length it taught).
      {"a killed read's block reply owed past the quiet start", Op::Read, sim::Preset::Orb26,
       [&](SimLine& l) { l.owedFromBefore(blockRead, 200); }},
      {"a killed read's block reply owed past the quiet start, then a write", Op::Write, sim::Preset::Orb26,
       [&](SimLine& l) { l.owedFromBefore(blockRead, 200); }},
      {"the same from a meter whose every second reply is 350 ms late", Op::Read, sim::Preset::Orb26,
       [&](SimLine& l) {
         l.owedFromBefore(blockRead, 200);
         l.faults = [](size_t i) {
           ReplyFault f;
           if (i % 2 == 1) f.delayMs = 350;
           return f;
         };
       }},
      // The identification's reply has no length of its own: a frame nobody
      // asked for, come first, is taken for it and reads as an unknown type;
      // the meter's own reply follows with nothing owed.
      {"a frame nobody asked for taken for a read's identification", Op::Read, sim::Preset::Orb26,
       [&](SimLine& l) {
         l.faults = lateAt(0, 100);
         l.unsolicited(180, frame::buildReply(0, 0x0F, 0x01, std::vector<uint8_t>(21, 0x5A)));
       }},
      {"a frame nobody asked for taken for a write's identification", Op::Write, sim::Preset::Orb26,
       [&](SimLine& l) {
         l.faults = lateAt(0, 100);
         l.unsolicited(180, frame::buildReply(0, 0x0F, 0x01, std::vector<uint8_t>(21, 0x5A)));
       }},
      {"a typical configuration on an ORB-24 behind an owed reply", Op::Typical, sim::Preset::Orb24,
       [&](SimLine& l) { l.owedFromBefore(blockRead, 120); }},
      {"F1's acknowledgement late into block 0's write", Op::Write, sim::Preset::Orb26,
       // 0 identification, 1 F1, 2..33 blocks, 34 word; 35 F1.
       [&](SimLine& l) { l.faults = lateAt(35, 300); }},
      {"a write's own read-back block late", Op::Write, sim::Preset::Orb26,
       [&](SimLine& l) { l.faults = lateAt(10, 700); }},
      {"an initialisation step's reply late", Op::Init, sim::Preset::Orb26,
       [&](SimLine& l) { l.faults = lateAt(40, 500); }},
  };
  for (const Row& row : rows) {
    std::mt19937 rng(7);
    VirtualOps v(row.preset);
    const TConfigImage memory = randomMemory(rng);
    std::copy_n(memory.data(), kImageSize, v.meter.config.begin());
    v.meter.applyPreset(row.preset);
    v.ws.ConfigImage = editedImage();
    v.ws.LoadSystems();
    row.arrange(v.line);
    Operations ops = v.ops();
    OpResult r = OpResult::Failed;
    switch (row.op) {
      case Op::Read: r = ops.mxFSB_ReadRTCClick(); break;
      case Op::Write: r = ops.mxFSB_WriteClick(); break;
      case Op::Typical: r = ops.mxFSB_TypCfgClick(); break;
      case Op::Init: r = ops.mxFSB_InitClick(); break;
      case Op::Clock: break;
    }
    const auto messages = v.host.messages();
    ASSERT_EQ(r, OpResult::Done) << row.name << "\n" << (messages.empty() ? "" : messages.back()) << "\n"
                                 << v.check.trace();
    TConfigImage meter;
    for (int i = 0; i < kImageSize; ++i) meter.setU8(i, v.meter.config[size_t(i)]);
    if (row.op == Op::Write) {
      EXPECT_EQ(v.ws.ConfigImage, meter) << row.name;
    } else {
      EXPECT_EQ(ops.lastRead(), meter) << row.name;
    }
    if (row.op == Op::Typical) {
      const auto t = v.templateBytes(0);  // orb24.rtc
      EXPECT_TRUE(std::equal(t.begin(), t.end(), v.meter.config.begin())) << row.name;
    }
  }
}

}  // namespace
}  // namespace orbis::test

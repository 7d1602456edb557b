// What the link tells its observer: one row per frame on the line, in the
// order of the line, with retries, refusals and stray bytes, against the
// emulator over a real pty.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "link/linktrace.h"
#include "tests/support/emulatorfixture.h"

namespace orbis {
namespace {

using Kind = LinkFrame::Kind;

class RecordingObserver : public LinkObserver {
 public:
  void frameSeen(const LinkFrame& frame) override {
    // The lock serialises appends. The tests read rows without it, once the link's call has
    // returned.
    std::lock_guard lock(m_mutex);
    rows.push_back(traceRow(frame, m_origin));
  }
  std::vector<TraceRow> rows;

 private:
  std::mutex m_mutex;
  // Zero point of the ms column. One origin per observer puts its rows on a single time scale,
  // which the order check in FollowTheLineInOrder relies on.
  const std::chrono::steady_clock::time_point m_origin = std::chrono::steady_clock::now();
};

// One expected row. The kind, what and outcome must match exactly, while hex is a prefix, so a
// 71-byte reply need not be spelled out.
struct Row {
  Kind kind;
  const char* what;
  const char* outcome;
  const char* hex;  // the row's bytes start so ("" for none at all)
};

// One scenario: fail sets the emulator's faults, nr is the total number of attempts allowed, call
// runs the exchange, and rows lists what the observer must have received by then.
struct TraceCase {
  const char* name;
  std::function<void(sim::FailureModes&)> fail;
  uint32_t nr;
  std::function<void(Tmod07&)> call;
  std::vector<Row> rows;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of a
// dump of the struct's bytes.
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

// EmulatorLinkTest is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class TraceRows : public test::EmulatorLinkTest, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(TraceRows, FollowTheLineInOrder) {
  const TraceCase& c = GetParam();
  sim::FailureModes f;
  c.fail(f);
  emulator.setFailures(f);
  // Counts attempts in total, not repeats after the first: with 2, a reply that is bad each time
  // leaves two requests on the line.
  link.SetNr(c.nr);
  RecordingObserver observer;
  link.setObserver(&observer);
  c.call(link);
  // Detached before the rows are judged, and because the observer is a local that is destroyed
  // before the fixture's link.
  link.setObserver(nullptr);

  std::string seen;
  for (const TraceRow& row : observer.rows) seen += traceLine(row) + "\n";
  // Must stop the test on a mismatch, since the loop below indexes both lists with the same i. The
  // collected lines show which row is extra or absent.
  ASSERT_EQ(observer.rows.size(), c.rows.size()) << seen;
  double before = 0;
  for (size_t i = 0; i < c.rows.size(); ++i) {
    const TraceRow& got = observer.rows[i];
    const Row& want = c.rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + traceLine(got));
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.what, want.what);
    EXPECT_EQ(got.outcome, want.outcome);
    // Cuts the received bytes to the length of the expected prefix before comparing.
    EXPECT_EQ(got.hex.substr(0, std::string(want.hex).size()), want.hex);
    // An empty prefix would match any bytes, so a row expected to have none needs a check of its
    // own.
    if (*want.hex == 0) {
      EXPECT_EQ(got.hex, "");
    }
    // Stray bytes are an error only when the reply after them was refused.
    const Row& judged = want.kind == Kind::Stray && i + 1 < c.rows.size() ? c.rows[i + 1] : want;
    // The rfind at position 0 is a "starts with" test. A request is never an error; other rows are
    // errors unless the judged outcome starts with "принят". So "11 22" before an accepted reply
    // is no error, while the 257 stray bytes of BusyLine are, because the reply row after them
    // reports a busy line.
    EXPECT_EQ(got.error, judged.kind != Kind::Request && std::string(judged.outcome).rfind("принят", 0) != 0);
    if (want.kind == Kind::Late) {
      EXPECT_GT(got.ms, 0) << "a dropped byte keeps the time it came";
    }
    // Equal times are allowed, as two rows may carry the same moment; going backwards is not.
    EXPECT_GE(got.ms, before) << "rows out of the line's order";
    before = got.ms;
  }
}

// The text and the frame describe the same request and must change together: data 00 40 is the
// address, and the next 40 is the size, 64 bytes.
const char* const kRead40 = "Чтение блока 0x0040, 64 байта";
const char* const kRead40Frame = "55 00 FF 0F 01 03 00 40 40 18";

INSTANTIATE_TEST_SUITE_P(
    Link, TraceRows,
    ::testing::Values(
        TraceCase{"MissedReplyIsRetried",
                  [](sim::FailureModes& f) { f.missFirst = 1; },
                  5,
                  [](Tmod07& l) {
                    // Five attempts are allowed but the emulator misses just the first request, so
                    // the rows must end at attempt 2. The unanswered attempt still gets a reply
                    // row, with no bytes.
                    uint8_t block[64];
                    (void)l.ReadBlock(0, 0x40, 64, block);  // the rows tell the outcome
                  },
                  {{Kind::Request, kRead40, "попытка 1", kRead40Frame},
                   {Kind::Reply, kRead40, "нет ответа, попытка 1", ""},
                   {Kind::Request, kRead40, "попытка 2", kRead40Frame},
                   {Kind::Reply, kRead40, "принят, попытка 2", "AA 00 FF"}}},
        TraceCase{"BadChecksumOnEveryAttempt",
                  [](sim::FailureModes& f) { f.badChecksum = true; },
                  2,
                  [](Tmod07& l) { l.Identify(0); },
                  {{Kind::Request, "Идентификация", "попытка 1", "55 00 FF 00 00 00 AB"},
                   {Kind::Reply, "Идентификация", "ошибка контрольной суммы, попытка 1", "AA 00 FF"},
                   {Kind::Request, "Идентификация", "попытка 2", "55 00 FF 00 00 00 AB"},
                   {Kind::Reply, "Идентификация", "ошибка контрольной суммы, попытка 2", "AA 00 FF"}}},
        TraceCase{"StrayBytesBeforeTheStart",
                  [](sim::FailureModes& f) { f.strayBytes = {0x11, 0x22}; },
                  5,
                  [](Tmod07& l) {
                    // The stray bytes get their own row ahead of the reply and do not use up an
                    // attempt: both rows say attempt 1.
                    uint8_t word[4];
                    (void)l.ReadAux(0, 128, 4, word);
                  },
                  {{Kind::Request, "Чтение вспомогательной памяти 0x80, 4 байта", "попытка 1", "55 00 FF 0F 02 02 80 04"},
                   {Kind::Stray, "Посторонние байты, 2 байта", "попытка 1", "11 22"},
                   {Kind::Reply, "Чтение вспомогательной памяти 0x80, 4 байта", "принят, попытка 1", "AA 00 FF"}}},
        TraceCase{"WrongAddressAndWrongLength",
                  [](sim::FailureModes& f) { f.badInvertedAddress = true; },
                  1,
                  [](Tmod07& l) {
                    // The refused reply is a bare 7-byte frame. Its first three bytes are enough
                    // to reject the address pair, and the other four appear as a Late row. The
                    // request's length 0B is one address byte plus ten data bytes.
                    uint8_t clock[10] = {};
                    (void)l.WriteAux(0, 0, 10, clock);
                  },
                  {{Kind::Request, "Запись вспомогательной памяти 0x00, 10 байт", "попытка 1", "55 00 FF 0F 82 0B 00"},
                   {Kind::Reply, "Запись вспомогательной памяти 0x00, 10 байт", "неверный адрес, попытка 1", "AA 00"},
                   {Kind::Late, "Байты вне очереди, 4 байта", "отброшены", "0F 82 00"}}},
        TraceCase{"CutShort",
                  [](sim::FailureModes& f) { f.truncateReplyAt = 9; },
                  2,
                  [](Tmod07& l) {
                    // The length byte 40 is among the nine bytes that arrive, so the full size is
                    // known, 64 + 7 = 71, and the outcome can say 9 of 71.
                    uint8_t block[64];
                    (void)l.ReadBlock(0, 0x40, 64, block);  // the rows tell the outcome
                  },
                  {{Kind::Request, kRead40, "попытка 1", kRead40Frame},
                   {Kind::Reply, kRead40, "кадр оборван: 9 из 71 байт, попытка 1", "AA 00 FF 0F 01 40"},
                   {Kind::Request, kRead40, "попытка 2", kRead40Frame},
                   {Kind::Reply, kRead40, "кадр оборван: 9 из 71 байт, попытка 2", "AA 00 FF 0F 01 40"}}},
        // The refused frame's first bytes, then the rest of it as it is taken.
        TraceCase{"WrongAddressWithItsRest",
                  [](sim::FailureModes& f) { f.badInvertedAddress = true; },
                  2,
                  [](Tmod07& l) { l.Identify(0); },
                  {{Kind::Request, "Идентификация", "попытка 1", "55 00 FF 00 00 00 AB"},
                   {Kind::Reply, "Идентификация", "неверный адрес, попытка 1", "AA 00 FE"},
                   {Kind::Late, "Байты вне очереди, 4 байта", "отброшены", "00 00 06 4F"},
                   {Kind::Late, "Байты вне очереди, 6 байт", "отброшены", "52 42 2D 32 36"},
                   {Kind::Request, "Идентификация", "попытка 2", "55 00 FF 00 00 00 AB"},
                   {Kind::Reply, "Идентификация", "неверный адрес, попытка 2", "AA 00 FE"},
                   {Kind::Late, "Байты вне очереди, 4 байта", "отброшены", "00 00 06 4F"}}},
        // Only the first reply is late (60 ms against 35): the second attempt
        // takes it, and the second attempt's own reply is shown and dropped
        // before the next request goes out.
        TraceCase{"LateReplyShownAndDropped",
                  [](sim::FailureModes& f) {
                    f.lateReplyMs = 60;
                    // A period far longer than the three replies of this case, so the delay does
                    // not come round again.
                    f.lateReplyEvery = 1000;
                  },
                  3,
                  [](Tmod07& l) {
                    // Set before the first read, because the 35 ms budget is what makes a 60 ms
                    // reply late: it misses the first attempt by about 25 ms and arrives while the
                    // second is waiting.
                    l.SetTb(20);
                    l.SetTp(0);
                    // Both blocks answer with the same header, AA 00 FF 0F 01 40, so a reply does
                    // not say which block it holds. That is why the leftover one must be dropped
                    // before the request for 0x0080.
                    uint8_t block[64];
                    (void)l.ReadBlock(0, 0x40, 64, block);
                    (void)l.ReadBlock(0, 0x80, 64, block);
                  },
                  {{Kind::Request, kRead40, "попытка 1", kRead40Frame},
                   {Kind::Reply, kRead40, "нет ответа, попытка 1", ""},
                   {Kind::Request, kRead40, "попытка 2", kRead40Frame},
                   {Kind::Reply, kRead40, "принят, попытка 2", "AA 00 FF 0F 01 40"},
                   {Kind::Late, "Ответ вне очереди, 71 байт", "опоздавший ответ, отброшен", "AA 00 FF 0F 01 40"},
                   {Kind::Request, "Чтение блока 0x0080, 64 байта", "попытка 1", "55 00 FF 0F 01 03 00 80 40"},
                   {Kind::Reply, "Чтение блока 0x0080, 64 байта", "принят, попытка 1", "AA 00 FF 0F 01 40"}}},
        // A device streams bytes: every attempt gets a row and names the cause.
        TraceCase{"BusyLine",
                  [](sim::FailureModes& f) { f.strayBytes.assign(1000, 0x00); },
                  3,
                  [](Tmod07& l) {
                    // Attempts 2 and 3 have no Request row: nothing is sent while the line is
                    // busy, yet each attempt still reports its outcome. The rows account for 257 +
                    // 334 + 334 = 925 of the 1000 bytes, so the stream has not run out when the
                    // third attempt begins.
                    l.SetTb(20);
                    l.Identify(0);
                  },
                  {{Kind::Request, "Идентификация", "попытка 1", "55 00 FF 00 00 00 AB"},
                   {Kind::Stray, "Посторонние байты, 257 байт", "попытка 1", "00 00"},
                   {Kind::Reply, "Идентификация", "линия занята: поток байтов без паузы, попытка 1", ""},
                   {Kind::Late, "Байты вне очереди, 334 байта", "отброшены", "00 00"},
                   {Kind::Reply, "Идентификация", "линия занята: поток байтов без паузы, попытка 2", ""},
                   {Kind::Late, "Байты вне очереди, 334 байта", "отброшены", "00 00"},
                   {Kind::Reply, "Идентификация", "линия занята: поток байтов без паузы, попытка 3", ""}}},
        TraceCase{"ShortReply",
                  [](sim::FailureModes& f) { f.lengthByte = 3; },
                  1,
                  [](Tmod07& l) {
                    // The reply claims 3 data bytes where 64 were asked for. A length of 3 is
                    // acceptable in a frame as such, so the refusal comes from comparing it with
                    // the request.
                    uint8_t block[64];
                    (void)l.ReadBlock(0, 0x40, 64, block);  // the rows tell the outcome
                  },
                  {{Kind::Request, kRead40, "попытка 1", kRead40Frame},
                   {Kind::Reply, kRead40, "неверная длина, попытка 1", "AA 00 FF"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TraceText, DescribesEachCommandFromItsBytes) {
  // Most of these frames end in 00 rather than a matching checksum: the description reads the
  // fields and does not verify the sum. For writes the size is the length byte less the address,
  // 04 - 2 = 2 for a block and 06 - 1 = 5 for auxiliary memory. The sizes 1, 2, 5, 11, 21 and 64
  // exercise the Russian plural, "байта" after 2 and 64, "байт" after the others.
  const std::pair<const char*, const char*> cases[] = {
      {"55 00 FF 00 00 00 AB", "Идентификация"},
      {"55 00 FF 0F 01 03 07 C0 40 00", "Чтение блока 0x07C0, 64 байта"},
      {"55 00 FF 0F 01 03 00 20 04 00", "Чтение блока 0x0020, 4 байта"},
      {"55 00 FF 0F 02 02 80 01 00", "Чтение вспомогательной памяти 0x80, 1 байт"},
      {"55 00 FF 0F 02 02 00 0B 00", "Чтение вспомогательной памяти 0x00, 11 байт"},
      {"55 00 FF 0F 02 02 00 15 00", "Чтение вспомогательной памяти 0x00, 21 байт"},
      {"55 00 FF 0F 81 04 01 00 AA BB 00", "Запись блока 0x0100, 2 байта"},
      {"55 00 FF 0F 82 06 00 01 02 03 04 05 00", "Запись вспомогательной памяти 0x00, 5 байт"},
      {"55 00 FF 0F F1 00 00", "Команда F1"},
      {"55 00 FF 0E 07 00 00", "Команда 0E 07"},
      {"55 00 FF", "Неполный кадр"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(describeRequest(test::hex(bytes)), text) << bytes;
}

TEST(TraceText, ALineHoldsTimeDirectionBytesWhatAndOutcome) {
  TraceRow row;
  // Two decimals on purpose: the line must show 12.3, with one.
  row.ms = 12.34;
  row.kind = Kind::Reply;
  row.hex = "AA 00 FF";
  row.what = "Идентификация";
  row.outcome = "нет ответа, попытка 3";
  EXPECT_EQ(traceLine(row), "12.3\t←\tAA 00 FF\tИдентификация\tнет ответа, попытка 3");
  row.kind = Kind::Request;
  // Nine bytes, not characters: "12.3" takes 4, each tab 1, and the arrow 3 in UTF-8.
  EXPECT_EQ(traceLine(row).substr(0, 9), "12.3\t→\t");
}

TEST(TraceText, AModemsCommandsAndAnswersAreRowsOfTheirOwn) {
  struct Case {
    Kind kind;
    const char* text;
    const char* what;
    const char* outcome;
    bool error;
  };
  // An answer is an error by its text, not its kind: CONNECT and BUSY are both PortAnswer, but
  // only the latter gets an outcome and the error flag.
  const Case cases[] = {
      {Kind::PortCommand, "ATD5551234", "Модему: ATD5551234", "", false},
      {Kind::PortAnswer, "CONNECT 9600", "Модем: CONNECT 9600", "", false},
      {Kind::PortAnswer, "BUSY", "Модем: BUSY", "линия занята (BUSY); повторите звонок позже", true},
      {Kind::PortAnswer, "NO CARRIER", "Модем: NO CARRIER", "нет связи с модемом прибора (NO CARRIER)", true},
  };
  for (const Case& c : cases) {
    LinkFrame f;
    f.kind = c.kind;
    // The frame's bytes are set from a pointer and a size into this string, so it has to stay
    // alive until traceRow has read them.
    const std::string text = c.text;
    f.bytes = {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
    // The frame's own time serves as the origin, since the time column plays no part here.
    const TraceRow row = traceRow(f, f.time);
    EXPECT_EQ(row.what, c.what);
    EXPECT_EQ(row.outcome, c.outcome);
    EXPECT_EQ(row.error, c.error);
    EXPECT_EQ(directionMark(c.kind), std::string(c.kind == Kind::PortCommand ? "→" : "←"));
  }
}

TEST(TraceText, TextFromADeviceReachesNoTerminalAsControlCharacters) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"ORB-26", std::string::npos, "ORB-26"},
      {"ORB\x1B[2J\x07", std::string::npos, "ORB\\x1B[2J\\x07"},
      {"OK\r\n\t\x7F", std::string::npos, "OK\\r\\n\\t\\x7F"},
      {"a\\b", std::string::npos, "a\\\\b"},
      {"Счётчик", std::string::npos, "Счётчик"},
      // C1 controls (CSI as U+009B), a lone continuation byte, a cut sequence, an overlong NUL.
      {"\xC2\x9B" "2J", std::string::npos, "\\xC2\\x9B2J"},
      {"\x9B" "2J", std::string::npos, "\\x9B2J"},
      {"x\xD0", std::string::npos, "x\\xD0"},
      {"\xC0\x80", std::string::npos, "\\xC0\\x80"},
      {"$GPGGA,1", 3, "$GP…"},
  };
  for (const Case& c : cases) EXPECT_EQ(printableText(c.in, c.max), c.out) << c.in;

  LinkFrame f;
  f.kind = Kind::PortAnswer;
  const std::string text = "RING\x1B]0;x\x07";
  f.bytes = {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  EXPECT_EQ(traceRow(f, f.time).what, "Модем: RING\\x1B]0;x\\x07");
}

class Observer : public test::EmulatorLinkTest {};

TEST_F(Observer, ADetachedObserverHearsNothingMore) {
  RecordingObserver observer;
  link.setObserver(&observer);
  link.Identify(0);
  // One exchange without faults gives two rows, the request and its reply.
  EXPECT_EQ(observer.rows.size(), 2u);
  link.setObserver(nullptr);
  link.Identify(0);
  EXPECT_EQ(observer.rows.size(), 2u);
  // Shows that the second exchange did take place, so the unchanged row count comes from detaching
  // and not from a silent link.
  EXPECT_EQ(link.LinkStatus, link::Ok);
}

}  // namespace
}  // namespace orbis

/*
 * Writes the clock of the emulated meter and compares the bytes it then holds and the host's log
 * with fixed values. The table rows replace the link's time source, so the result doesn't depend
 * on the day or zone of the machine. The two plain tests cover a meter that never answers and a
 * port that can't be opened.
 */
#include "opsfixture.h"

namespace orbis::test {
namespace {

// Takes the calendar year and a month from 1, which std::tm keeps as years since 1900 and months
// from 0: 2024 and 3 become 124 and 2. The weekday, 0 for Sunday, isn't worked out from the date,
// so the caller must give the right one.
std::tm at(int year, int month, int day, int wday, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_wday = wday;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

struct ClockCase {
  const char* name;
  std::tm time;
  const char* bytes;  // auxiliary 0..9
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class ClockTest : public OpsTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockTest, WritesTheLocalTimeAndSaysSo) {
  const std::tm t = GetParam().time;
  link().localTime = [t] { return t; };
  ASSERT_EQ(ops().mxFSB_SetDateTimeClick(), OpResult::Done);
  const auto aux = emulator().aux();
  EXPECT_EQ(std::vector<uint8_t>(aux.begin(), aux.begin() + 10), hex(GetParam().bytes));
  EXPECT_EQ(host.log, std::vector<std::string>{"info Конфигурирование приборов ЗИР/ОРБИС-2X  v4.33|Информация успешно записана."});
  EXPECT_FALSE(link().PortOpen);
}

// Decimal digits are stored as hex digits, and the weekday counts from 1. Sunday2024 at 07:05:09
// gives 09, 05 and 07 at bytes 0, 2 and 4, then weekday 0 as 01, day 10, month 03, year 24.
INSTANTIATE_TEST_SUITE_P(Table, ClockTest,
                         ::testing::Values(ClockCase{"Sunday2024", at(2024, 3, 10, 0, 7, 5, 9), "09 00 05 00 07 00 01 10 03 24"},
                                           ClockCase{"Saturday2009", at(2009, 12, 26, 6, 23, 59, 58), "58 00 59 00 23 00 07 26 12 09"},
                                           ClockCase{"Year2010", at(2010, 1, 1, 5, 0, 0, 0), "00 00 00 00 00 00 06 01 01 10"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpsTest, ClockOnASilentMeterSendsNrFramesAndReportsTheWriteError) {
  sim::FailureModes f;
  f.silent = true;
  emulator().setFailures(f);
  // The counter is taken before the operation so that only its own requests are compared.
  const int32_t sent = link().SentCount;
  EXPECT_EQ(ops().mxFSB_SetDateTimeClick(), OpResult::Failed);
  EXPECT_EQ(link().SentCount - sent, 5);
  EXPECT_EQ(host.log, std::vector<std::string>{"error Ошибка|Ошибка записи в прибор.     \rПричина: прибор не ответил "
                                               "ни на один из 5 запросов.\rПроверьте кабель, скорость обмена (сейчас "
                                               "57600 бит/с), сетевой адрес и питание прибора."});
  EXPECT_FALSE(link().PortOpen);
}

TEST_F(OpsTest, ClockOnAPortThatCannotBeOpened) {
  settings.setPortName(programDir.path().string() + "/no-such-port");
  EXPECT_EQ(ops().mxFSB_SetDateTimeClick(), OpResult::Failed);
  EXPECT_EQ(host.log, std::vector<std::string>{"error Ошибка|Ошибка инициализации COM порта.\rПорт используется другой "
                                               "программой или не существует.     " +
                                                   missingPortLine(settings.portName())});
  // The failure must come before the first frame, so the emulator has seen nothing.
  EXPECT_EQ(emulator().requestsReceived(), 0u);
}

}  // namespace
}  // namespace orbis::test

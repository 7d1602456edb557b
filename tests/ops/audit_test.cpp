// The fleet audit's list and its lines.
#include <gtest/gtest.h>

#include "ops/audit.h"

namespace orbis {
namespace {

// One list given as text and what parsing it must yield. A row may expect both errors and entries:
// TheSameMeterTwice has one error and still keeps two entries.
struct ListCase {
  const char* name;
  const char* text;
  // Compared as a whole vector, so the wording, the number of messages and their order all count.
  std::vector<std::string> errors;
  size_t entries;
};

class AuditListRows : public ::testing::TestWithParam<ListCase> {};

TEST_P(AuditListRows, AreTakenOrRefusedNamingTheLine) {
  const ListCase& c = GetParam();
  const AuditList list = parseAuditList(QByteArray(c.text), QStringLiteral("/srv/fleet"));
  EXPECT_EQ(list.errors, c.errors);
  EXPECT_EQ(list.entries.size(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Audit, AuditListRows,
    ::testing::Values(
        ListCase{"SemicolonsAndEveryColumn",
                 "name;port;phone;address;baud;file\nКотельная 1;COM3;;;;a.rtc\nТП 2;tcp://10.0.0.5:4001;;7;9600;b.rtc\n", {}, 2},
        ListCase{"CommasQuotesCommentsAndBlankLines",
                 "\xEF\xBB\xBFname,file,port\n# a comment\n\n\"Дом, 5\",a.rtc,/dev/ttyUSB0\r\n", {}, 1},
        ListCase{"RussianHeaders", "Имя;Порт;Адрес;Файл\nА;COM1;3;a.rtc\n", {}, 1},
        ListCase{"MissingColumn", "name;port\nА;COM1\n", {"строка 1: в заголовке нужны столбцы name, port и file"}, 0},
        ListCase{"UnknownColumn", "name;port;file;command\n",
                 {"строка 1: неизвестный столбец «command» (name, port, phone, address, baud, file)"}, 0},
        ListCase{"AddressOutOfRange", "name;port;address;file\nА;COM1;100;a.rtc\nБ;COM1;x;b.rtc\n",
                 {"строка 2: адрес «100»: число от 0 до 99", "строка 3: адрес «x»: число от 0 до 99"}, 0},
        ListCase{"SpeedNotInTheTable", "name;port;baud;file\nА;COM1;4800;a.rtc\n",
                 {"строка 2: скорость «4800»: 9600, 19200, 28800, 38400 или 57600"}, 0},
        // A phone field that would end the modem's dial command and start another.
        ListCase{"PhoneThatWouldBeACommand", "name;port;phone;file\nА;COM1;\"89001234567;ATH\";a.rtc\n",
                 {"строка 2: номер телефона «89001234567;ATH»: только цифры, пробелы и знаки + * # , - ( ) W P T"}, 0},
        ListCase{"TheSameMeterTwice", "name;port;address;file\nА;tcp://h:1;3;a.rtc\nБ;TCP://H:1;3;b.rtc\nВ;tcp://h:1;4;c.rtc\n",
                 {"строка 3: тот же прибор, что в строке 2"}, 2},
        ListCase{"NoPortOrNoFile", "name;port;file\nА;;a.rtc\nБ;COM1;\n",
                 {"строка 2: не указан порт", "строка 3: не указан файл ввода в эксплуатацию"}, 0},
        ListCase{"QuoteLeftOpen", "name;port;file\n\"А;COM1;a.rtc\n", {"строка 2: кавычка не закрыта"}, 0},
        ListCase{"MoreFieldsThanColumns", "name;port;file\nА;COM1;a.rtc;x\n",
                 {"строка 2: полей больше, чем столбцов в заголовке"}, 0},
        ListCase{"NotUtf8", "name;port;file\n\xC0\xE1;COM1;a.rtc\n",
                 {"список не в кодировке UTF-8 (сохраните его как «CSV UTF-8»)"}, 0},
        ListCase{"Empty", "\n# nothing\n", {"список пуст: нужна строка заголовка name;port;file"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Audit, FileNamesAreTakenFromTheListsFolderAndFieldsAsGiven) {
  // The spaces around the name and the address are there to be trimmed, and the second row leaves
  // out its name and address.
  const AuditList list = parseAuditList(
      QByteArray("name;port;address;file\n ТП 2 ;tcp://10.0.0.5:4001; 7 ;комм/b.rtc\n;COM3;;/abs/a.rtc\n"),
      QStringLiteral("/srv/fleet"));
  // The message after the stream operator is evaluated only on failure, when there is a first
  // error to show.
  ASSERT_TRUE(list.errors.empty()) << list.errors.front();
  // Must stop the test on a wrong count, since the lines below index both entries.
  ASSERT_EQ(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].name, "ТП 2");
  EXPECT_EQ(list.entries[0].address, 7);
  EXPECT_EQ(list.entries[0].line, 2);
  EXPECT_EQ(list.entries[0].file, QStringLiteral("/srv/fleet/комм/b.rtc"));
  EXPECT_EQ(list.entries[1].file, QStringLiteral("/abs/a.rtc"));
  // A row without a name is called by its port.
  EXPECT_EQ(list.entries[1].name, "COM3");
}

// Meters on one serial port, one modem or one converter share a line and
// are read one after another; the lines are read at once.
TEST(Audit, MetersOfOneLineAreGroupedInListOrder) {
  const AuditList list = parseAuditList(QByteArray("name;port;phone;address;file\n"
                                                   "a;tcp://10.0.0.5:4001;;1;a.rtc\n"
                                                   "b;tcp://10.0.0.6:4001;;;b.rtc\n"
                                                   "c;TCP://10.0.0.5:4001;;2;c.rtc\n"
                                                   "d;rfc2217://10.0.0.5:4001;;3;d.rtc\n"
                                                   "e;/dev/ttyUSB0;111;;e.rtc\n"
                                                   "f;/dev/ttyUSB0;222;;f.rtc\n"
                                                   "g;tcp://10.0.0.5:4002;;1;g.rtc\n"),
                                        QStringLiteral("/"));
  ASSERT_TRUE(list.errors.empty()) << list.errors.front();
  EXPECT_EQ(auditLines(list.entries), (std::vector<std::vector<size_t>>{{0, 2, 3}, {1}, {4, 5}, {6}}));
}

}  // namespace
}  // namespace orbis

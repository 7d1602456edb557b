// orbis-cli's option table: what each kind of option takes, refuses and
// keeps, in both spellings of a value.
#include <gtest/gtest.h>

#include "cli/options.h"

namespace {

using orbis::Settings;
using orbis::cli::Request;
using Action = Request::Action;

// These tests turn argument lists into a Request and check the outcome, then apply accepted
// requests to Settings. This helper puts the program name in front, so that the lists in the tests
// hold only what a user types. The table covers single decisions: run, help, version, or a refusal
// with its exact message. The tests after it follow values through applyTo and check that options
// not given leave the settings alone, and the last one holds the usage text against the option
// table.
Request parse(std::vector<std::string> args) {
  args.insert(args.begin(), "orbis-cli");
  return orbis::cli::parseArguments(args);
}

// One row of the table. The name becomes the end of the test's name, so it must be unique and use
// only letters, digits and underscores.
struct Case {
  const char* name;
  std::vector<std::string> args;
  Action action;
  const char* error;  // Wrong: the message; otherwise nullptr
};
// Lets GoogleTest print a failing row by its name rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Parsing : public ::testing::TestWithParam<Case> {};

TEST_P(Parsing, TakesOrRefusesWithTheReason) {
  const Request r = parse(GetParam().args);
  EXPECT_EQ(r.action, GetParam().action);
  // A null message is turned into an empty string before comparing, so rows that run, show help or
  // show the version also require that no error text was left behind.
  EXPECT_EQ(r.error, GetParam().error ? GetParam().error : "");
}

// The rows for numbers sit on both sides of a limit: --tb takes 0 and 1000 but refuses 1001, and
// --jobs takes 1 but refuses 0 and 257. A missing value gets the same message as a bad one.
// Options may stand before the command, as in --format tsv show a, so whether an option belongs to
// the command can be judged only once the command is known. A changed message must be changed here
// too, since the texts are compared whole.
INSTANTIATE_TEST_SUITE_P(
    Table, Parsing,
    ::testing::Values(
        Case{"Command", {"clock"}, Action::Run, nullptr},
        Case{"ValueInline", {"--tb=300", "clock"}, Action::Run, nullptr},
        Case{"EmptyPhoneIsACable", {"--phone", "", "clock"}, Action::Run, nullptr},
        Case{"HelpBeforeAnythingWrong", {"--help", "--fast"}, Action::Help, nullptr},
        Case{"ShortHelp", {"-h"}, Action::Help, nullptr},
        Case{"Version", {"--version"}, Action::Version, nullptr},
        Case{"NoCommand", {"--yes"}, Action::Wrong, "no command"},
        Case{"UnknownOption", {"--fast", "clock"}, Action::Wrong, "unknown option --fast"},
        Case{"UnknownCommand", {"frob"}, Action::Wrong, "unknown command frob"},
        Case{"MissingArgument", {"read"}, Action::Wrong, "wrong arguments for read"},
        Case{"ValueMissingAtTheEnd", {"clock", "--tp"}, Action::Wrong, "--tp must be a whole number from 0 to 3000"},
        Case{"NumberWithSign", {"--nr", "-1", "clock"}, Action::Wrong, "--nr must be a whole number from 1 to 15"},
        Case{"NumberTooLong", {"--tb", "1234567890", "clock"}, Action::Wrong,
             "--tb must be a whole number from 0 to 1000"},
        // One range with settings.ini and the dialog: up to the dialog's upper limits, down to zero or one
        // below its lower ones, for diagnosis.
        Case{"TbAboveTheDialog", {"--tb", "1001", "clock"}, Action::Wrong, "--tb must be a whole number from 0 to 1000"},
        Case{"TbHuge", {"--tb=999999999", "clock"}, Action::Wrong, "--tb must be a whole number from 0 to 1000"},
        Case{"TbZero", {"--tb=0", "clock"}, Action::Run, nullptr},
        Case{"TbAtTheTop", {"--tb=1000", "clock"}, Action::Run, nullptr},
        Case{"TpZero", {"--tp", "0", "clock"}, Action::Run, nullptr},
        Case{"TpAboveTheDialog", {"--tp", "3001", "clock"}, Action::Wrong, "--tp must be a whole number from 0 to 3000"},
        Case{"NrOne", {"--nr", "1", "clock"}, Action::Run, nullptr},
        Case{"NrZero", {"--nr", "0", "clock"}, Action::Wrong, "--nr must be a whole number from 1 to 15"},
        Case{"NrAboveTheDialog", {"--nr", "16", "clock"}, Action::Wrong, "--nr must be a whole number from 1 to 15"},
        Case{"NetReplyZero", {"--net-reply=0", "clock"}, Action::Wrong,
             "--net-reply must be a whole number from 1 to 60000"},
        Case{"NetReplyAboveTheDialog", {"--net-reply=60001", "clock"}, Action::Wrong,
             "--net-reply must be a whole number from 1 to 60000"},
        Case{"NetGapAboveTheDialog", {"--net-gap=10001", "clock"}, Action::Wrong,
             "--net-gap must be a whole number from 1 to 10000"},
        Case{"NetGapOne", {"--net-gap=1", "clock"}, Action::Run, nullptr},
        Case{"PortWithAControlCharacter", {"--port", "/dev/ttyUSB0\x1b[2J", "clock"}, Action::Wrong,
             "--port needs a port name without control characters"},
        Case{"PortWithALineEnd", {"--port=COM1\nCOM2", "clock"}, Action::Wrong,
             "--port needs a port name without control characters"},
        Case{"BaudNotInTheList", {"--baud", "1200", "clock"}, Action::Wrong,
             "--baud must be one of 9600, 19200, 28800, 38400, 57600"},
        Case{"EmptyPort", {"--port=", "clock"}, Action::Wrong, "--port needs a port name without control characters"},
        Case{"FormatNotAChoice", {"--format", "xml", "diff", "a", "b"}, Action::Wrong,
             "--format must be text, tsv or json"},
        Case{"FormatOfAnotherCommand", {"--format", "tsv", "show", "a"}, Action::Wrong,
             "--format belongs to diff, scan and audit"},
        Case{"FormatForAScan", {"scan", "--format", "json"}, Action::Run, nullptr},
        Case{"FormatForAnAudit", {"audit", "--format=tsv", "fleet.csv"}, Action::Run, nullptr},
        Case{"AddressInline", {"--address=7", "identify"}, Action::Run, nullptr},
        Case{"AddressZeroIsTheCable", {"--address", "0", "identify"}, Action::Run, nullptr},
        Case{"AddressAtTheTop", {"--address", "99", "identify"}, Action::Run, nullptr},
        Case{"AddressBeyondTheBus", {"--address", "100", "identify"}, Action::Wrong,
             "--address must be a whole number from 0 to 99"},
        Case{"AddressNotANumber", {"--address", "x", "identify"}, Action::Wrong,
             "--address must be a whole number from 0 to 99"},
        Case{"AddressMissingAtTheEnd", {"identify", "--address"}, Action::Wrong,
             "--address must be a whole number from 0 to 99"},
        Case{"ScanRange", {"scan", "--from", "5", "--to=9"}, Action::Run, nullptr},
        Case{"ScanOfOneAddress", {"scan", "--from", "9", "--to", "9"}, Action::Run, nullptr},
        Case{"ScanFromAboveTo", {"scan", "--from", "9", "--to", "3"}, Action::Wrong, "--from must not be above --to"},
        Case{"ScanToBeyondTheBus", {"scan", "--to", "100"}, Action::Wrong, "--to must be a whole number from 0 to 99"},
        Case{"ScanWithAnArgument", {"scan", "x"}, Action::Wrong, "wrong arguments for scan"},
        Case{"FromOfAnotherCommand", {"--from", "3", "identify"}, Action::Wrong, "--from belongs to scan"},
        Case{"AuditWithoutItsList", {"audit"}, Action::Wrong, "wrong arguments for audit"},
        Case{"JobsZero", {"audit", "--jobs", "0", "fleet.csv"}, Action::Wrong,
             "--jobs must be a whole number from 1 to 256"},
        Case{"JobsBeyondTheBound", {"audit", "--jobs=257", "fleet.csv"}, Action::Wrong,
             "--jobs must be a whole number from 1 to 256"},
        Case{"JobsOne", {"audit", "--jobs", "1", "fleet.csv"}, Action::Run, nullptr},
        Case{"JobsOfAnotherCommand", {"--jobs", "4", "scan"}, Action::Wrong, "--jobs belongs to audit"},
        Case{"ReportWithoutAName", {"audit", "--report=", "fleet.csv"}, Action::Wrong, "--report needs a file name"},
        Case{"ReportOfAnotherCommand", {"--report", "a.html", "scan"}, Action::Wrong, "--report belongs to audit"},
        Case{"NoBackupForAWrite", {"--no-backup", "write", "a.rtc"}, Action::Run, nullptr},
        Case{"NoBackupOfAnotherCommand", {"--no-backup", "read", "a.rtc"}, Action::Wrong,
             "--no-backup belongs to write, init and typical"},
        Case{"EraseOfAnotherCommand", {"typical", "--erase-tp"}, Action::Wrong, "--erase-tp belongs to init"}),
    [](const auto& info) { return std::string(info.param.name); });

// Mixes both spellings of a value and puts options on either side of the command, so the parser
// must still separate the command, its two arguments and the options around them.
TEST(Options, ValuesGoWhereTheyBelongOverSettings) {
  const Request r = parse({"--port", "COM7", "--baud=19200", "--tb", "300", "--tp", "40", "--nr", "9", "--phone",
                           "123", "--modem-init", "AT&F", "--net-reply", "7000", "--net-gap=80", "--yes", "--trace",
                           "diff", "--bytes", "--written", "--format", "json", "a.rtc", "meter"});
  // Stops the test here if parsing failed and prints the parser's reason, since the expectations
  // below would only repeat that failure.
  ASSERT_EQ(r.action, Action::Run) << r.error;
  EXPECT_EQ(r.command, "diff");
  EXPECT_EQ(r.args, (std::vector<std::string>{"a.rtc", "meter"}));
  // The four flags share one expectation, so a failure says that at least one is unset but not
  // which.
  EXPECT_TRUE(r.assumeYes && r.trace && r.withBytes && r.writtenOnly);
  // Flags that were not given must stay false, even though other flags were set in the same call.
  EXPECT_FALSE(r.eraseFlow || r.eraseTP);
  EXPECT_EQ(r.format, "json");
  Settings s;
  // A different number is stored beforehand, so finding 123 afterwards shows that the option
  // replaced an existing value and did not merely fill an empty one.
  s.Phone = "999";
  r.applyTo(s);
  EXPECT_EQ(s.portName(), "COM7");
  // The setting holds a position in the list of speeds, not the speed itself: in 9600, 19200,
  // 28800, 38400, 57600 the value 19200 is second, which is index 1 counted from zero.
  EXPECT_EQ(s.BaudIndex, 1);
  EXPECT_EQ(s.Tb, 300u);
  EXPECT_EQ(s.Tp, 40u);
  EXPECT_EQ(s.Nr, 9u);
  EXPECT_EQ(s.Phone, "123");
  EXPECT_EQ(s.ModemInit, "AT&F");
  EXPECT_EQ(s.NetReply, 7000u);
  EXPECT_EQ(s.NetGap, 80u);
}

// Separates two destinations: --address ends up in Settings through applyTo, while the scan range,
// the number of jobs and the report name are read from the Request itself.
TEST(Options, TheAddressGoesOverSettingsAndTheFleetsValuesIntoTheRequest) {
  const Request scan = parse({"--address", "42", "scan", "--from", "3", "--to", "12", "--format", "tsv"});
  ASSERT_EQ(scan.action, Action::Run) << scan.error;
  EXPECT_EQ(scan.scanFrom, 3u);
  EXPECT_EQ(scan.scanTo, 12u);
  EXPECT_EQ(scan.format, "tsv");
  Settings s;
  // Starts from an address other than the one on the command line, so that 42 can only have come
  // from applyTo.
  s.Address = 5;
  scan.applyTo(s);
  EXPECT_EQ(s.Address, 42);

  const Request audit = parse({"audit", "--jobs", "16", "--report", "fleet.pdf", "fleet.csv"});
  ASSERT_EQ(audit.action, Action::Run) << audit.error;
  EXPECT_EQ(audit.jobs, 16u);
  EXPECT_EQ(audit.auditReport, "fleet.pdf");
  EXPECT_EQ(audit.args, (std::vector<std::string>{"fleet.csv"}));
  // Without --from and --to neither bound of the scan may be set, so the audit carries no range.
  EXPECT_FALSE(audit.scanFrom || audit.scanTo);
  Settings kept;
  // No --address was given for the audit, so applyTo must keep this 5. Address 0 is a valid value
  // of the option, and an absent option must not be applied as if it were 0.
  kept.Address = 5;
  audit.applyTo(kept);
  EXPECT_EQ(kept.Address, 5);

  // Without --jobs and --report the request falls back to 8 jobs and an empty report name.
  const Request plain = parse({"audit", "fleet.csv"});
  EXPECT_EQ(plain.jobs, 8u);
  EXPECT_EQ(plain.auditReport, "");
}

// Sets values beforehand that the command line does not mention and checks that applyTo changes Nr
// alone among the three settings compared.
TEST(Options, WhatIsNotGivenStaysAsSettingsHaveIt) {
  const Request r = parse({"--nr", "2", "init", "--erase-flow"});
  ASSERT_EQ(r.action, Action::Run) << r.error;
  EXPECT_TRUE(r.eraseFlow);
  Settings s;
  s.Tb = 777;
  s.setPortName("/dev/ttyUSB3");
  r.applyTo(s);
  EXPECT_EQ(s.Nr, 2u);
  EXPECT_EQ(s.Tb, 777u);
  EXPECT_EQ(s.portName(), "/dev/ttyUSB3");
}

// The usage describes each option of the table on a line of its own, within its width.
TEST(Options, TheUsageDescribesEveryOption) {
  const std::string usage = orbis::cli::usageText();
  for (const auto& o : orbis::cli::options()) {
    // The leading line break and two blanks tie the match to the start of a usage line, so a
    // mention of the option inside another description does not count. An option --name with the
    // alias -n is looked up as "-n, --name"; a null alias adds nothing.
    const std::string head = std::string("\n  ") + (o.alias ? std::string(o.alias) + ", " : "") + o.name;
    EXPECT_NE(usage.find(head), std::string::npos) << o.name;
  }
  size_t from = 0;
  // Walks the usage line by line and relies on the text ending with a line break: from then lands
  // exactly on usage.size() after the last line, and the loop ends.
  while (from < usage.size()) {
    const size_t end = usage.find('\n', from);
    // The length leaves out the line break and is counted in bytes: a line of 104 passes and one
    // of 105 fails, with the line itself printed.
    EXPECT_LE(end - from, 104u) << usage.substr(from, end - from);
    from = end + 1;
  }
}

}  // namespace

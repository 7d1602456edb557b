/*
 * Turns a command line into a Request and prints the usage text and the manual page's options from
 * the tables it parses with. parseArguments looks up each option with findOption and hands its
 * value to takeInto, which checks it and stores it in the Request or in a Settings. While parsing,
 * that Settings is a throwaway: a value meant for settings is kept as text in settingValues, and
 * Request::applyTo later runs it through takeInto again on the real Settings. applyTo therefore
 * relies on a Request whose values parseArguments has already accepted. The tables are constant
 * and live as long as the program, so pointers to their rows may be kept.
 */
#include "options.h"

#include <algorithm>
#include <cctype>

#include "link/controltext.h"

namespace orbis::cli {

namespace {

// Unlike a phone number, an empty port name has no meaning of its own, so it is refused along with
// control characters.
bool setPort(Settings& s, const std::string& v) {
  if (v.empty() || !controlCharacterIn(v).empty()) return false;
  s.setPortName(v);
  return true;
}

// Takes decimal digits only, so a sign, a blank or a hex prefix is refused, while leading zeros
// pass ("007" gives 7). The limit of nine digits keeps the value at 999999999 or less, which fits
// 32 bits, so std::stoul cannot throw and the cast loses nothing. On refusal out is left as it
// was.
bool parseUnsigned(const std::string& text, uint32_t& out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = static_cast<uint32_t>(std::stoul(text));
  return true;
}

// Stores the position of the rate in BaudRates, not the rate itself, so a rate missing from that
// table cannot be kept. The rates are also written out in the --baud row of kOptions, in both its
// usage and its refusal, and those texts must follow a change of the table.
bool setBaud(Settings& s, const std::string& v) {
  uint32_t baud = 0;
  if (!parseUnsigned(v, baud)) return false;
  const auto it = std::find(BaudRates.begin(), BaudRates.end(), baud);
  if (it == BaudRates.end()) return false;
  s.BaudIndex = static_cast<int32_t>(it - BaudRates.begin());
  return true;
}

// An empty number passes on purpose: it means a cable, and it lets the command line override a
// number from settings.ini.
bool setPhone(Settings& s, const std::string& v) {
  // A carriage return in it would be a second command to the modem.
  if (!controlCharacterIn(v).empty()) return false;
  s.Phone = v;
  return true;
}

// An empty text passes here as well; the option is refused only for a control character or when
// the command line ends before its value.
bool setModemInit(Settings& s, const std::string& v) {
  if (!controlCharacterIn(v).empty()) return false;
  s.ModemInit = v;
  return true;
}

// Checked against kAddressRange before it comes here.
bool setAddress(Settings& s, const std::string& v) {
  // std::stoul throws on text without digits, and the cast would keep just the low eight bits (300
  // would become 44). The range check that takeInto makes first rules out both.
  s.Address = static_cast<uint8_t>(std::stoul(v));
  return true;
}

// Makes no check of its own: it is for the take functions of options that have a range, where
// takeInto has already parsed the same text.
uint32_t numberOf(const std::string& v) { return static_cast<uint32_t>(std::stoul(v)); }

// Values that are no setting (no key): the addresses a scan asks, the lines an audit reads at once.
constexpr SettingRange kFromRange{nullptr, "--from", 0, 0, kAddressRange.max};
// Each end is checked alone against its range; that --from is not above --to can be tested only
// when both are known, at the end of parseArguments.
constexpr SettingRange kToRange{nullptr, "--to", 0, 0, kAddressRange.max};
constexpr SettingRange kJobsRange{nullptr, "--jobs", 1, 1, 256};

// The table. Descriptions say what the option does and, for a value kept in
// settings.ini, that settings.ini gives it when the option is not given.
const Option kOptions[] = {
    {.name = "--port",
     .value = "NAME",
     .usage = "a serial port (COM3, /dev/ttyUSB0), tcp://HOST:PORT (a converter in TCP server mode) or "
              "rfc2217://HOST:PORT (the speed set through the converter)",
     .manual = "Serial port of the meter: COM1 to COM999 (on Linux COM\\fIn\\fR is /dev/ttyS\\fIn\\-1\\fR) or any "
               "device name,\nsuch as /dev/ttyUSB0; or a meter behind a converter: tcp://\\fIHOST\\fR:\\fIPORT\\fR "
               "(transparent TCP, the\nconverter's \"TCP server\" mode; the speed is the converter's own setting) or "
               "rfc2217://\\fIHOST\\fR:\\fIPORT\\fR\n(the speed and 8N1 set through the telnet com-port option). IPv6 "
               "addresses go in brackets.",
     .setting = setPort,
     .refused = "--port needs a port name without control characters"},
    {.name = "--baud",
     .value = "RATE",
     .usage = "line speed in bit/s: 9600, 19200, 28800, 38400 or 57600",
     .setting = setBaud,
     .refused = "--baud must be one of 9600, 19200, 28800, 38400, 57600"},
    {.name = "--tb",
     .value = "MS",
     .usage = "silence allowed before a reply, in milliseconds (settings.ini's Tb)",
     .number = &Settings::Tb,
     .range = &kTbRange},
    {.name = "--tp",
     .value = "MS",
     .usage = "pause between two attempts, in milliseconds (settings.ini's Tp)",
     .number = &Settings::Tp,
     .range = &kTpRange},
    {.name = "--nr",
     .value = "N",
     .usage = "attempts per exchange (settings.ini's Nr)",
     .number = &Settings::Nr,
     .range = &kNrRange},
    {.name = "--address",
     .value = "N",
     .usage = "the meter's bus address, 1..99 (several meters on one line); 0, the default, for the one meter "
              "on a cable (settings.ini's Address)",
     .manual = "The meter's bus address, 1 to 99, when several meters share one line; every request goes to it "
               "and only\na reply that names it is taken. 0, the default, is the one meter on a cable\n"
               "(settings.ini's Address); 0 to 99.",
     .range = &kAddressRange,
     .setting = setAddress},
    {.name = "--phone",
     .value = "NUMBER",
     .usage = "dial the meter's modem with the modem on the serial port first (ATDNUMBER, up to 60 s for "
              "CONNECT, hung up at the end); \"\" for a cable",
     .manual = "The meter is reached through a modem: the modem on the serial port dials this number\n"
               "(ATD\\fINUMBER\\fR), waits up to 60 seconds for CONNECT, and hangs up at the end. An empty\n"
               "NUMBER means a cable.",
     .setting = setPhone,
     .refused = "--phone needs a value (\"\" for a cable); --phone must not hold control characters"},
    {.name = "--modem-init",
     .value = "TEXT",
     .usage = "the modem's init string (default ATZ); ATE0V1 follows it",
     .setting = setModemInit,
     .refused = "--modem-init needs a value; --modem-init must not hold control characters"},
    {.name = "--net-reply",
     .value = "MS",
     .usage = "over tcp://, rfc2217:// or a modem: silence allowed before a reply's first byte (default 2000)",
     .number = &Settings::NetReply,
     .range = &kNetReplyRange},
    {.name = "--net-gap",
     .value = "MS",
     .usage = "the same between two pieces of a reply (default 500)",
     .number = &Settings::NetGap,
     .range = &kNetGapRange},
    {.name = "--yes",
     .usage = "answer yes to every question but the one about writing without a backup (see --no-backup); "
              "without a terminal a question is refused otherwise",
     .take = [](Request& r, const std::string&) { r.assumeYes = true; }},
    {.name = "--no-backup",
     .usage = "write, init, typical: go on without a backup of the meter's configuration when it cannot be "
              "saved in the backups folder; without it such an operation stops there, --yes or not",
     .take = [](Request& r, const std::string&) { r.noBackup = true; }},
    {.name = "--trace",
     .usage = "print every frame on the line to standard error as it happens: ms since the start, "
              "direction, bytes, what it is, outcome and attempt; a modem's commands and answers as lines "
              "of their own",
     .take = [](Request& r, const std::string&) { r.trace = true; }},
    {.name = "--erase-flow",
     .usage = "also erase the flow calibration",
     .command = "init",
     .synopsis = false,
     .take = [](Request& r, const std::string&) { r.eraseFlow = true; }},
    {.name = "--erase-tp",
     .usage = "also erase the temperature and pressure calibration",
     .command = "init",
     .synopsis = false,
     .take = [](Request& r, const std::string&) { r.eraseTP = true; }},
    {.name = "--bytes",
     .usage = "add the offset and the bytes of each difference",
     .command = "diff",
     .synopsis = false,
     .take = [](Request& r, const std::string&) { r.withBytes = true; }},
    {.name = "--written",
     .usage = "compare what a write of A into B puts there with what B holds, only the fields a write "
              "puts (the check after orbis-cli write FILE: diff --written FILE meter)",
     .command = "diff",
     .synopsis = false,
     .take = [](Request& r, const std::string&) { r.writtenOnly = true; }},
    {.name = "--from",
     .value = "A",
     .usage = "the first bus address asked (default 1)",
     .command = "scan",
     .synopsis = false,
     .range = &kFromRange,
     .take = [](Request& r, const std::string& v) { r.scanFrom = numberOf(v); }},
    {.name = "--to",
     .value = "B",
     .usage = "the last bus address asked (default 99)",
     .command = "scan",
     .synopsis = false,
     .range = &kToRange,
     .take = [](Request& r, const std::string& v) { r.scanTo = numberOf(v); }},
    {.name = "--jobs",
     .value = "N",
     .usage = "meters on different lines read at once (default 8); meters on one serial line, modem or "
              "converter one after another",
     .command = "audit",
     .synopsis = false,
     .range = &kJobsRange,
     .take = [](Request& r, const std::string& v) { r.jobs = numberOf(v); }},
    {.name = "--format",
     .value = "text|tsv|json",
     .usage = "how the result is printed: text (the default), tsv (tab-separated lines) or json (one JSON "
              "object); diff's tsv prints field, offset, old, new, unit, one line per difference, and its "
              "text one line per difference in the meter's terms; scan's tsv one line per meter found "
              "(address, device type, model, serial number); audit's tsv one line per meter (name, port, "
              "address, serial number, status, archive file, details)",
     .command = "diff|scan|audit",
     .synopsis = false,
     .take = [](Request& r, const std::string& v) { r.format = v; },
     .refused = "--format must be text, tsv or json"},
    {.name = "--report",
     .value = "OUT",
     .usage = "write a table of every meter and each difference to OUT: PDF when it ends in .pdf, a "
              "self-contained HTML page when it ends in .html",
     .command = "audit",
     .synopsis = false,
     .take = [](Request& r, const std::string& v) { r.auditReport = v; },
     .refused = "--report needs a file name"},
    {.name = "--version",
     .usage = "print the version",
     .synopsis = false,
     .take = [](Request& r, const std::string&) { r.action = Request::Action::Version; }},
    {.name = "--help",
     .usage = "print the usage",
     .alias = "-h",
     .synopsis = false,
     .take = [](Request& r, const std::string&) { r.action = Request::Action::Help; }},
};

// The order here is the order in the usage text. argCount is compared exactly with the number of
// words given and is not derived from args, so the two must be changed together.
const Command kCommands[] = {
    {"identify", "", 0, "print the device-type text, the modification word (hex) and the model label"},
    {"read", "FILE", 1, "save the meter's configuration memory to FILE as it is; prints the model label"},
    {"write", "FILE", 1,
     "open FILE, then write it to the meter as the write button does; a configuration the window would not "
     "write is refused with the reason; exit status 1 the meter not written (or only part of it), 4 every "
     "block written but reading them back failed or found other values (the backup puts the meter back)"},
    {"init", "", 0, "initialise the meter; exit status as for write"},
    {"typical", "", 0, "write the typical configuration of the connected model; exit status as for write"},
    {"clock", "", 0, "set the meter's clock to this computer's local time"},
    {"show", "FILE", 1,
     "print the decoded configuration: systems with scheme, formula, channels and their parameters, channel "
     "totals, device options"},
    {"diff", "A B", 2,
     "print the differences between two configurations, each a FILE or the word meter, byte for byte as they "
     "are stored; exit status 0 equal, 1 different, 2 wrong usage, 3 a side unreadable"},
    {"report", "FILE|meter OUT", 2,
     "write the configuration report to OUT: PDF when it ends in .pdf, a self-contained HTML page when it ends "
     "in .html"},
    {"scan", "", 0,
     "ask every bus address from A to B (default 1 to 99) once, with a short time-out, and list those that "
     "answer: address, device type, model, serial number; exit status 0 when a meter was found, 1 when none"},
    {"audit", "LIST", 1,
     "read every meter of LIST (a CSV: name, port, phone, address, baud, file), keep each read as "
     "Data/archive/SERIAL/DATE-TIME.rtc and compare it with its commissioning file over the fields a write "
     "puts; meters on different lines N at once (default 8), on one line one after another; nothing is "
     "written to a meter; Ctrl+C starts no further meter; exit status 0 all equal, 1 some differ, 3 some not "
     "reached, 2 wrong usage or a list refused"},
    {"paths", "", 0,
     "print where this run keeps settings.ini, Data/, the backups and looks for the typical configurations, "
     "and whether it runs installed or portable"},
};

// The words of a list split at '|' ("text|tsv|json", "diff|scan|audit").
std::vector<std::string_view> words(std::string_view all) {
  // The words are views into the given text, so that text must outlive them; here it comes from
  // the literals of the option table.
  std::vector<std::string_view> out;
  size_t from = 0;
  // The test is <= so that an empty text gives one empty word and a bar at the end gives an empty
  // last word. For "diff|scan|audit", 15 characters long, the ends found are 4, 9 and 15; from
  // then becomes 16 and the loop stops.
  while (from <= all.size()) {
    const size_t bar = std::min(all.find('|', from), all.size());
    out.push_back(all.substr(from, bar - from));
    from = bar + 1;
  }
  return out;
}

// The allowed values of an option with a fixed set ("text|tsv|json").
bool oneOf(const char* choices, const std::string& v) {
  // A value name without a bar, such as "MS" or "OUT", is only a placeholder and allows every
  // value. With bars it is the list itself, so the text shown in the usage is also what is
  // checked.
  const std::string_view all(choices);
  if (all.find('|') == std::string_view::npos) return true;
  const std::vector<std::string_view> allowed = words(all);
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// "diff", "diff and scan", "diff, scan and audit"; bold in the manual page.
std::string commandNames(const Option& o, bool roffed) {
  const std::vector<std::string_view> names = words(o.command);
  std::string out = roffed ? ".BR" : "";
  for (size_t i = 0; i < names.size(); ++i) {
    // The separator stands before name i: nothing before the first, " and " before the last, a
    // comma before those between. In the manual page .BR sets its arguments bold and roman in
    // turn, so names and separators must alternate, and the quotes keep the blanks of a separator
    // inside one argument: .BR diff ", " scan " and " audit.
    const char* between = i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
    out += roffed ? (i == 0 ? " " : std::string(" \"") + between + "\" ") : std::string(between);
    out += names[i];
  }
  return out;
}

// Checks a value and keeps it where it belongs; false refuses it.
bool takeInto(const Option& o, Request& r, Settings& s, const std::string& v) {
  // The range comes first because the functions behind setting and take convert the text without
  // checking it. An option with a member ends here; --address goes on to its setting and --from to
  // its take, both with a number known to be in range.
  if (o.range) {
    uint32_t n = 0;
    if (!parseUnsigned(v, n) || !o.range->contains(n)) return false;
    if (o.number) {
      s.*o.number = n;
      return true;
    }
  }
  // The setting function alone decides about an empty value, which is why this stands before the
  // general refusal of empty values below: --phone "" has to get through.
  if (o.setting) return o.setting(s, v);
  // A switch has no value name and skips this test. What arrives at the call below has neither
  // number nor setting, so its row in the table must have a take function; the pointer is not
  // tested.
  if (o.value && (v.empty() || !oneOf(o.value, v))) return false;
  o.take(r, v);
  return true;
}

// Breaks text at blanks into lines of at most width columns. first is the column where the text
// begins, since the caller has already written something there, and indent is where the following
// lines begin. The result has no newline at its end.
std::string wrapped(std::string_view text, size_t indent, size_t first, size_t width) {
  std::string out;
  size_t column = first;
  bool lineStart = true;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    // The 1 is the blank before the word. At column 98 with a width of 104 a word of five letters
    // still fits (98 + 1 + 5 = 104) and one of six moves to the next line. The first word of a
    // line is never moved, so a word longer than the line stands whole and runs over the width.
    if (!lineStart && column + 1 + word.size() > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      lineStart = true;
    }
    // The blank is written before a word and not after it, so a line that is broken does not end
    // in one.
    if (!lineStart) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineStart = false;
    at = end + 1;
  }
  return out;
}

// Columns of the usage text: the full width of a line, and where the descriptions begin.
constexpr size_t kUsageWidth = 104;
constexpr size_t kItemColumn = 24;

// "  NAME                  description", the description beside the name or below it.
std::string item(const std::string& name, std::string_view text) {
  std::string out = "  " + name;
  // At least one blank must separate name and description. With the two leading blanks a name of
  // 21 characters ends at column 23 and gets one blank; one of 22 would leave none, so its
  // description starts on the next line.
  if (out.size() + 1 > kItemColumn) {
    out += '\n';
    out.append(kItemColumn, ' ');
  } else {
    out.append(kItemColumn - out.size(), ' ');
  }
  return out + wrapped(text, kItemColumn, kItemColumn, kUsageWidth) + "\n";
}

// An option with a range gets its message from the range and needs no refused text in the table.
// An option with a value but no range must have one, since a std::string cannot be made from a
// null pointer. Switches are not refused by takeInto, so they need neither.
std::string refusal(const Option& o) { return o.range ? o.range->usageText() : std::string(o.refused); }

// A description with the range of its value, when it has one.
std::string described(const Option& o) {
  // Adding the range here keeps the limits printed and the limits checked the same; the usage
  // texts in the table need not repeat them.
  std::string text = o.usage;
  if (o.range)
    text += "; " + std::to_string(o.range->min) + " to " + std::to_string(o.range->max);
  return text;
}

std::string spelled(const Option& o) { return o.value ? std::string(o.name) + " " + o.value : std::string(o.name); }

// roff may print a plain hyphen as a typographic one, which could not be copied into a shell, and
// takes a backslash as the start of an escape. Both get a backslash in front: --tb becomes \-\-tb.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '-' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::span<const Option> options() { return kOptions; }
std::span<const Command> commands() { return kCommands; }

// Compares whole words, so a command whose name is only part of another does not match. An option
// without a command list belongs to every command; callers that want only the special ones test
// option.command first, as usageText does.
bool belongsTo(const Option& option, std::string_view command) {
  if (!option.command) return true;
  const std::vector<std::string_view> names = words(option.command);
  return std::find(names.begin(), names.end(), command) != names.end();
}

// Matches the exact spelling, so "--name=VALUE" must be split before the call. The result points
// into the constant table and stays valid, which lets a Request keep it; nullptr means no such
// option.
const Option* findOption(std::string_view name) {
  for (const Option& o : kOptions)
    if (name == o.name || (o.alias && name == o.alias)) return &o;
  return nullptr;
}

// settingValues holds only options with a number or a setting, so takeInto writes to settings and
// the scratch Request stays untouched. The result is not looked at because parseArguments has
// accepted the same values. They are applied in the order given, so of an option given twice the
// last value stands.
void Request::applyTo(Settings& settings) const {
  Request scratch;
  for (const auto& [option, value] : settingValues) takeInto(*option, scratch, settings, value);
}

// Stops at the first error or at --help or --version. Options may stand before or after the
// command, so whether they belong to it is checked only after the loop, when the command is known.
Request parseArguments(const std::vector<std::string>& argv) {
  Request r;
  // Starts from a fresh Request, so an error carries no half-filled command or settings with it.
  // The message is passed by value and is complete before the reset, which matters where it is
  // built from r.command.
  auto wrong = [&r](std::string why) {
    r = Request{};
    r.action = Request::Action::Wrong;
    r.error = std::move(why);
    return r;
  };
  std::vector<const Option*> given;
  // Receives the values only so that takeInto can check them, and is then dropped; the real
  // settings are not needed for parsing.
  Settings scratch;
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string a = argv[i];
    std::string value;
    bool inline_ = false;
    // Only words with two dashes are split, so a file name with an equals sign stays whole. The
    // split is at the first one: --report=a=b.pdf gives the value a=b.pdf.
    if (a.rfind("--", 0) == 0) {
      if (const size_t eq = a.find('='); eq != std::string::npos) {
        value = a.substr(eq + 1);
        a.resize(eq);
        inline_ = true;
      }
    }
    const Option* o = findOption(a);
    if (!o) {
      // Only two dashes make a word an unknown option. Any other word that is no option becomes
      // the command if there is none yet, otherwise an argument.
      if (a.rfind("--", 0) == 0) return wrong("unknown option " + a);
      (r.command.empty() ? r.command : r.args.emplace_back()) = a;
      continue;
    }
    // inline_ is tested rather than an empty value, so --phone= counts as given and does not take
    // the next word. The next word is taken as it is, even when it begins with dashes.
    if (o->value && !inline_) {
      if (i + 1 >= argv.size()) return wrong(refusal(*o));
      value = argv[++i];
    }
    if (!takeInto(*o, r, scratch, value)) return wrong(refusal(*o));
    // Kept as text beside its option, for applyTo. The other options have already left their value
    // in r.
    if (o->number || o->setting) r.settingValues.emplace_back(o, value);
    given.push_back(o);
    // After --help or --version the rest is not read and no command is required; an error in an
    // earlier word has already been returned.
    if (r.action != Request::Action::Run) return r;
  }
  if (r.command.empty()) return wrong("no command");
  const auto c = std::find_if(std::begin(kCommands), std::end(kCommands),
                              [&r](const Command& c) { return r.command == c.name; });
  if (c == std::end(kCommands)) return wrong("unknown command " + r.command);
  if (r.args.size() != c->argCount) return wrong("wrong arguments for " + r.command);
  for (const Option* o : given)
    if (!belongsTo(*o, r.command)) return wrong(std::string(o->name) + " belongs to " + commandNames(*o, false));
  // --no-backup has no command list in the table and so passes the loop above as an option of
  // every command; its three commands are checked here.
  if (r.noBackup && r.command != "write" && r.command != "init" && r.command != "typical")
    return wrong("--no-backup belongs to write, init and typical");
  // With only one of the two given there is nothing to compare here. Equal addresses pass.
  if (r.scanFrom && r.scanTo && *r.scanFrom > *r.scanTo) return wrong("--from must not be above --to");
  return r;
}

// Options with a command list are shown beside their commands; those marked synopsis go into the
// first line. The last part describes them all.
std::string usageText() {
  std::string synopsis;
  for (const Option& o : kOptions)
    if (o.synopsis) synopsis += "[" + spelled(o) + "] ";
  synopsis += "COMMAND [ARGS]";
  // "orbis-cli " is ten characters long, so the text starts at column 10 and its further lines are
  // set under its beginning.
  std::string out = "orbis-cli " + wrapped(synopsis, 10, 10, kUsageWidth) + "\n";
  for (const Command& c : kCommands) {
    std::string line = c.name;
    // Without the test of o.command every general option would be repeated at every command, as
    // belongsTo accepts those everywhere.
    for (const Option& o : kOptions)
      if (o.command && belongsTo(o, c.name)) line += " [" + spelled(o) + "]";
    if (*c.args) line += std::string(" ") + c.args;
    out += item(line, c.usage);
  }
  out += "options:\n";
  for (const Option& o : kOptions) {
    const std::string text = o.command ? commandNames(o, false) + ": " + described(o) : described(o);
    out += item((o.alias ? std::string(o.alias) + ", " : std::string()) + spelled(o), text);
  }
  return out;
}

// Writes one .TP paragraph for each row of the table: a tag line with the option's spelling, then
// its description.
std::string manualOptions() {
  std::string out;
  for (const Option& o : kOptions) {
    out += ".TP\n";
    // .BR and .BI join their arguments without a blank, so the blank is put inside the quotes: .BI
    // \-\-tb " MS". The alias branch prints no value name; the one option with an alias, --help,
    // is a switch.
    if (o.alias)
      out += ".BR " + roff(o.alias) + " \", \" " + roff(o.name) + "\n";
    else if (o.value)
      out += ".BI " + roff(o.name) + " \" " + std::string(o.value) + "\"\n";
    else
      out += ".B " + roff(o.name) + "\n";
    // A manual text is roff already and is copied as it is, with its range written out by hand
    // where it has one; escaping it would print its font changes as text. The usage text gets its
    // range and its escapes here.
    std::string text = o.manual ? std::string(o.manual) : roff(described(o));
    // The description gets a capital only where it begins the sentence; for an option of certain
    // commands it goes on after "With init:". Both this line and the next need a text that is not
    // empty.
    if (!o.manual && !o.command) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (!o.manual && text.back() != '.') text += '.';
    // A roff macro counts only at the start of a line, so the names get a line of their own. The
    // colon is one more argument of .BR and falls on a roman turn, directly after the last name.
    if (o.command) text = "With\n" + commandNames(o, true) + " :\n" + text;
    out += text + "\n";
  }
  return out;
}

}  // namespace orbis::cli

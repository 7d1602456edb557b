// orbis-cli's command line: one table of options and one of commands, from
// which the usage text, the parsing and the manual page's OPTIONS are made.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings.h"

namespace orbis::cli {

struct Request;

// One option. A value-less option is a switch; a value is given as
// "--name VALUE" or "--name=VALUE".
struct Option {
  const char* name;             // "--tb"
  const char* value = nullptr;  // the value's name in the usage ("MS"); nullptr: a switch
  const char* usage = "";       // --help's description, one paragraph (wrapped when printed)
  const char* manual = nullptr; // the manual page's paragraph (roff); nullptr: the usage text
  const char* command = nullptr;  // the commands it belongs to ("diff|scan|audit"); nullptr: every command
  const char* alias = nullptr;  // another spelling ("-h")
  bool synopsis = true;         // shown in the first line of the usage (a global option)
  // A whole number kept in settings: the member and the values it may take
  // (the setting's one range, as settings.ini and the dialog have it). A
  // range without a member checks the number before setting or take keep it.
  uint32_t Settings::*number = nullptr;
  const SettingRange* range = nullptr;
  // Any other value kept in settings; false refuses the value.
  bool (*setting)(Settings&, const std::string& value) = nullptr;
  // A switch or a value kept in the request itself.
  void (*take)(Request&, const std::string& value) = nullptr;
  const char* refused = nullptr;  // the usage error for a missing or refused value
};

struct Command {
  const char* name;
  const char* args;  // the arguments' names in the usage ("FILE", "A B")
  size_t argCount;
  const char* usage;
};

std::span<const Option> options();
std::span<const Command> commands();
const Option* findOption(std::string_view name);

// What one run was asked to do.
struct Request {
  enum class Action { Run, Help, Version, Wrong };
  Action action = Action::Run;
  std::string error;  // Wrong: why
  std::string command;
  std::vector<std::string> args;
  bool assumeYes = false, noBackup = false, trace = false, eraseFlow = false, eraseTP = false, withBytes = false,
       writtenOnly = false;
  std::string format;
  // scan: the addresses asked, when given; audit: the lines read at once, the report's file.
  std::optional<uint32_t> scanFrom, scanTo;
  uint32_t jobs = 8;
  std::string auditReport;
  // The options kept in settings, with their values, in the order given; each already checked.
  std::vector<std::pair<const Option*, std::string>> settingValues;

  // Puts the options kept in settings over settings.ini's values.
  void applyTo(Settings& settings) const;
};

// Whether an option belongs to a command.
bool belongsTo(const Option& option, std::string_view command);

// argv[0] is the program. Every option is checked here, values included.
Request parseArguments(const std::vector<std::string>& argv);

// The usage: synopsis, commands, then every option with its description.
std::string usageText();
// The manual page's entries for every option (.TP paragraphs, roff).
std::string manualOptions();

}  // namespace orbis::cli

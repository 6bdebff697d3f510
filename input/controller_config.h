// Gamepad mapping lines made by the controller configuration screen: checked, normalised and
// kept in the base folder's mapping file, which the host loads at every start.
#pragma once
#include <string>

// The file in the base folder that holds the player's own mappings.
#define CONTROLLER_CONFIG_FILE "user_controller_mappings.txt"

// True for a GUID as SDL writes it: 32 hex digits, not all zero.
bool controller_config_guid_valid(const std::string &guid);

// A device name fit for the name field of a mapping line: control characters and line breaks
// dropped, commas (the field separator) turned into blanks.
std::string controller_config_clean_name(const std::string &name);

// A mapping line from the runtime made safe to hand to SDL and to store: a valid GUID, a clean
// name, element:binding pairs only, and the platform pair set to `platform` (SDL drops lines of
// other platforms when it loads them). False with the reason when the line cannot be used.
bool controller_config_normalise_line(const std::string &line, const std::string &platform, std::string *out,
                                      std::string *why);

// The mapping file's text with `line` in it: lines for the same GUID on the same platform are
// replaced, everything else is kept. False with the reason when the text is not a mapping file
// (then it must be left as it is).
bool controller_config_merge(const std::string &existing, const std::string &line, std::string *out,
                             std::string *why);

// Merges the line into folder/CONTROLLER_CONFIG_FILE through a temporary file that is renamed
// into place, so the file is never left half written. False with the reason when it could not.
bool controller_config_save(const char *folder, const std::string &line, std::string *why);

// What FFI::Misc#add_controller_config does: normalises the line, hands it to SDL and saves
// it; problems are logged. Returns whether the line was usable.
bool controller_config_add(const char *folder, const char *line);

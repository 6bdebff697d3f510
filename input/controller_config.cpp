// Mapping lines of the controller configuration screen, and the player's mapping file. The
// runtime builds the line from what the player pressed; everything here treats it as outside
// input: one line, a real GUID, a clean name, and this platform's name.
#include "input/controller_config.h"

#include <SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/log.h"

// Brings a controller mapping line into one fixed form and stores it in the player's mapping file.
// controller_config_add drives it: the line is normalised, handed to SDL and, when a folder is
// given, saved. Saving reads the current file, merges the line in and swaps the result into place
// through a temporary file. The steps below it report failure as false with a reason in why, which
// controller_config_add logs. The merge does not check the new line again, so it must be given a
// normalised one.
static bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool controller_config_guid_valid(const std::string &guid)
{
    // A GUID is 16 bytes written as 32 hex digits in either case; one made only of zeros names no
    // device and is refused.
    if (guid.size() != 32) return false;
    bool any_set = false;
    for (char c : guid) {
        if (!is_hex(c)) return false;
        if (c != '0') any_set = true;
    }
    return any_set;
}

std::string controller_config_clean_name(const std::string &name)
{
    std::string out;
    for (unsigned char c : name) {
        // Control characters are dropped and a comma becomes a space, since a comma would end the
        // name field and shift all that follow. Bytes of 128 and above pass, which keeps UTF-8
        // names whole.
        if (c < 32 || c == 127) continue;
        out += c == ',' ? ' ' : (char)c;
    }
    return out;
}

static std::string lower(std::string text)
{
    for (char &c : text) c = (char)SDL_tolower((unsigned char)c);
    return text;
}

static std::vector<std::string> split(const std::string &text, char sep)
{
    // Empty fields are kept, so "a,,b" gives three parts and positions stay meaningful. The result
    // has at least one element even for an empty text, so callers may read element 0 unchecked.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// element:binding, both non-empty, printable, without blanks.
static bool pair_valid(const std::string &field)
{
    size_t colon = field.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == field.size()) return false;
    for (unsigned char c : field)
        if (c <= 32 || c >= 127) return false;
    return true;
}

bool controller_config_normalise_line(const std::string &line, const std::string &platform, std::string *out,
                                      std::string *why)
{
    // Comes first because a line break would let one mapping become two lines in the file.
    for (unsigned char c : line) {
        if (c < 32 || c == 127) {
            *why = "the line holds a control character or a line break";
            return false;
        }
    }
    std::vector<std::string> fields = split(line, ',');
    if (fields.size() < 2) {
        *why = "the line has no name field";
        return false;
    }
    if (!controller_config_guid_valid(fields[0])) {
        *why = "'" + fields[0] + "' is not a joystick GUID";
        return false;
    }
    // SDL 2 keeps a name checksum in GUID bytes 2-3 and matches mappings with those bytes zero
    // and the checksum in a crc pair; a line with the checksum left in the GUID never matches.
    std::string guid = fields[0], crc;
    if (guid.compare(4, 4, "0000") != 0) {
        // The checksum's bytes lie low byte first in the GUID, so the two pairs of digits swap
        // places: a GUID starting "0300a1b2" gives crc "b2a1" and then starts "03000000".
        crc = guid.substr(6, 2) + guid.substr(4, 2);
        guid.replace(4, 4, "0000");
    }
    std::string result = guid + "," + controller_config_clean_name(fields[1]) + ",platform:" + platform;
    for (size_t i = 2; i < fields.size(); i++) {
        const std::string &f = fields[i];
        if (f.empty()) continue;
        // The line's own platform is dropped because this platform's name was written above, so
        // the result holds exactly one.
        if (f.rfind("platform:", 0) == 0) continue;
        // A checksum taken from the GUID replaces the line's crc pair. When the GUID held none,
        // the pair is kept like any other.
        if (!crc.empty() && f.rfind("crc:", 0) == 0) continue;
        if (!pair_valid(f)) {
            *why = "'" + f + "' is not an element:binding pair";
            return false;
        }
        result += "," + f;
    }
    if (!crc.empty()) result += ",crc:" + lower(crc);
    *out = result;
    return true;
}

static std::string field_of(const std::vector<std::string> &fields, const std::string &key)
{
    // Starts after the GUID and the name, so a controller named "platform:x" is not mistaken for a
    // field. The first match counts, and a missing field gives an empty string.
    for (size_t i = 2; i < fields.size(); i++)
        if (fields[i].rfind(key, 0) == 0) return fields[i].substr(key.size());
    return "";
}

static std::string platform_of(const std::vector<std::string> &fields)
{
    return field_of(fields, "platform:");
}

bool controller_config_merge(const std::string &existing, const std::string &line, std::string *out,
                             std::string *why)
{
    if (existing.find('\0') != std::string::npos) {
        *why = "it holds binary data";
        return false;
    }
    std::vector<std::string> new_fields = split(line, ',');
    std::string guid = lower(new_fields[0]);
    std::string platform = platform_of(new_fields);
    std::string crc = lower(field_of(new_fields, "crc:"));
    std::string result;
    std::vector<std::string> lines = split(existing, '\n');
    // The file's final line break leaves one empty part after it; keeping it would add a blank
    // line at every save.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (size_t n = 0; n < lines.size(); n++) {
        std::string text = lines[n];
        if (!text.empty() && text.back() == '\r') text.pop_back();
        size_t first = text.find_first_not_of(" \t");
        // Blank lines and comments are the player's own and are carried over in place. Their line
        // ends become plain LF, as do those of kept mappings.
        if (first == std::string::npos || text[first] == '#') {
            result += text + "\n";
            continue;
        }
        std::vector<std::string> fields = split(text, ',');
        bool guid_ok = controller_config_guid_valid(fields[0]) || fields[0] == "xinput";
        // One line that is not understood stops the whole merge, so a file of another kind is
        // never rewritten.
        if (fields.size() < 3 || !guid_ok) {
            *why = "line " + std::to_string(n + 1) + " is not a mapping line";
            return false;
        }
        // SDL keeps one mapping per GUID and checksum: the new line takes the place of this platform's old one.
        std::string their_platform = platform_of(fields);
        bool same_device = lower(fields[0]) == guid && lower(field_of(fields, "crc:")) == crc;
        // An old line without a platform counts as this platform's and is replaced as well. Lines
        // of the same device for other platforms stay.
        if (same_device && (their_platform.empty() || their_platform == platform)) continue;
        result += text + "\n";
    }
    result += line + "\n";
    *out = result;
    return true;
}

static bool read_whole(const std::string &path, std::string *text, std::string *why)
{
    text->clear();
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        // No file yet is the normal first save: it counts as an empty text, and not as an error.
        if (errno == ENOENT) return true;
        *why = std::string("it cannot be read (") + strerror(errno) + ")";
        return false;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    // fread returns 0 both at the end and on an error, so the stream is asked which it was, before
    // closing it makes that impossible.
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) *why = "it cannot be read";
    return !failed;
}

static bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A signal may interrupt the write before any byte is out, which calls for another try. A
        // partial write is no error either: the loop carries on from done.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

bool controller_config_save(const char *folder, const std::string &line, std::string *why)
{
    std::string path = std::string(folder) + "/" CONTROLLER_CONFIG_FILE;
    std::string existing, merged;
    // Replacing a file by rename needs permission on the folder only, so without this test a file
    // the player made read-only would be overwritten.
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0) {
        *why = "it is read-only";
        return false;
    }
    if (!read_whole(path, &existing, why)) return false;
    if (!controller_config_merge(existing, line, &merged, why)) return false;
    // The temporary file lies in the same folder because rename works only within one file system.
    // Readers then see either the old file or the complete new one.
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *why = std::string("a temporary file cannot be made next to it (") + strerror(errno) + ")";
        return false;
    }
    struct stat st;
    // mkstemp creates the file for its owner alone, so the old file's permissions are copied, or
    // 0644 is set for a new one.
    fchmod(fd, stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644);
    // The data is forced to disk before the rename, so that a crash cannot leave the final name on
    // a file whose content never arrived.
    bool ok = write_all(fd, merged) && fsync(fd) == 0;
    int saved_errno = errno;
    // close stands first in the expression so that the descriptor is released even when the write
    // failed.
    ok = close(fd) == 0 && ok;
    if (ok && rename(name.data(), path.c_str()) != 0) {
        saved_errno = errno;
        ok = false;
    }
    if (!ok) {
        unlink(name.data());
        *why = std::string("it cannot be written (") + strerror(saved_errno) + ")";
    }
    return ok;
}

bool controller_config_add(const char *folder, const char *line)
{
    std::string normal, why;
    if (!controller_config_normalise_line(line ? line : "", SDL_GetPlatform(), &normal, &why)) {
        log_error("Engine", "The controller mapping was not used: %s.", why.c_str());
        return false;
    }
    // SDL returns 1 for a new mapping and 0 for an updated one, so only a negative result is a
    // failure.
    if (SDL_GameControllerAddMapping(normal.c_str()) < 0)
        log_error("Engine", "SDL refused the controller mapping '%s': %s", normal.c_str(), SDL_GetError());
    // Without a folder the mapping lasts for this run only. The result says whether the line was
    // acceptable, not whether it was saved, so a failed save below returns true as well.
    if (!folder) return true;
    if (!controller_config_save(folder, normal, &why)) {
        log_error("Engine",
                  "Couldn't save the controller mapping in %s/%s: %s. The file was left unchanged; the mapping "
                  "holds until the game quits.",
                  folder, CONTROLLER_CONFIG_FILE, why.c_str());
        return true;
    }
    log_info("Engine", "Saved the controller mapping in %s/%s: %s", folder, CONTROLLER_CONFIG_FILE, normal.c_str());
    return true;
}

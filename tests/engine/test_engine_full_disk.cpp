// The engine on a disk that runs full while it works (a small tmpfs of the test's own, filled
// up by the test): a code update, the source backups, the log and the exception reports are
// written whole or not at all, and what could not be written says why.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "engine_runner.h"
#include "loopback_http.h"
#include "small_disk.h"

namespace {

struct http_reply {
    long status = 0;
    std::string body;
};

http_reply post_json(const std::string &url, const std::string &json)
{
    CURL *c = curl_easy_init();
    http_reply r;
    struct curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, (long)json.size());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char *p, size_t s, size_t n, void *out) {
        ((std::string *)out)->append(p, s * n);
        return s * n;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    if (curl_easy_perform(c) != CURLE_OK) r.body = "(no answer)";
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return r;
}

std::string eval_in_game(const std::string &base, const std::string &code)
{
    return post_json(base + "/quill/eval/", "{\"code\": \"" + code + "\"}").body;
}

// Copies the full_disk fixture game into `dir`, with main.rb grown past several blocks so a
// write cut short would show.
std::string place_game(const std::string &dir)
{
    std::string game = dir + "/game";
    std::string cmd = "cp -r '" + std::string(LOOM_TESTS_DIR) + "/games/full_disk' '" + game + "'";
    if (system(cmd.c_str()) != 0) return "";
    std::string main_rb = engine_read_file(game + "/app/main.rb");
    for (int i = 0; main_rb.size() < 12000; i++) main_rb += "# padding line " + std::to_string(i) + " " + std::string(60, '.') + "\n";
    engine_write_file(game + "/app/main.rb", main_rb);
    return game;
}

// The sizes of the files below dir (recursively), as "path=size" lines.
void list_sizes(const std::string &dir, const std::string &rel, std::string *out)
{
    DIR *d = opendir((dir + "/" + rel).c_str());
    if (!d) return;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (stat((dir + "/" + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) list_sizes(dir, path, out);
        else *out += path + "=" + std::to_string(st.st_size) + "\n";
    }
    closedir(d);
}

// Runs the game (its server on a free port) from `exe`; `talk` gets the base URL once the
// server is up, and the game is ended through the API after it.
template <typename F>
engine_run_result run_with_server(const std::string &game, const std::string &exe, F talk)
{
    uint16_t port = loopback_free_port();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    return engine_run({game, "--set", "webserver.port", std::to_string(port)}, 60000, [&](pid_t) {
        for (int i = 0; i < 2000 && !engine_file_exists(game + "/server_up.txt"); i++) usleep(10000);
        talk(base);
        eval_in_game(base, "$loom.request_quit; :bye");
    }, {}, exe);
}

} // namespace

// The editor's save on a full disk: nothing is written, the answer says the disk is full, and
// the file, its backup and the code that runs stay as they were.
TEST(EngineFullDisk, ACodeUpdateOnAFullDiskKeepsTheSourceItsBackupAndTheRunningCode)
{
    small_disk disk(512 * 1024);
    ASSERT_FALSE(disk.dir.empty()) << disk.error;
    std::string game = place_game(disk.dir);
    ASSERT_FALSE(game.empty());
    std::string source, backup, version_after;
    http_reply update;
    engine_run_result r = run_with_server(game, QUILLMOSS_EXE, [&](const std::string &base) {
        source = engine_read_file(game + "/app/main.rb");
        backup = engine_read_file(game + "/tmp/src_backup/src_backup_app_main.rb");
        disk.fill();
        std::string code = "$version = 2\\ndef tick args\\nend\\n" + std::string(100 * 1024, '#') + "\\n";
        update = post_json(base + "/quill/code/update/?file=app/main.rb", "{\"code\": \"" + code + "\"}");
        usleep(2500 * 1000);   // past two polls of hot reload
        version_after = eval_in_game(base, "$version");
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(backup, source) << "the backup of the loaded text";
    EXPECT_EQ(update.status, 500) << update.body;
    EXPECT_EQ(update.body, "Nothing was written to app/main.rb: no space left on the disk. app/main.rb is unchanged.\n");
    EXPECT_EQ(engine_read_file(game + "/app/main.rb"), source);
    EXPECT_EQ(engine_read_file(game + "/tmp/src_backup/src_backup_app_main.rb"), source);
    EXPECT_FALSE(engine_file_exists(game + "/app/main.rb.tmp"));
    EXPECT_EQ(version_after, "1") << "the running code is the old file's";
    EXPECT_NE(r.out.find("wrote nothing to app/main.rb: no space left on the disk."), std::string::npos) << r.out;
}

// The engine's folder (its log) and the game's folder (its reports) on a disk that fills up
// while the game runs; then the game raises twice. The log's last line says the disk is full,
// the reports are whole or absent, and their failure is said once.
TEST(EngineFullDisk, OnAFullDiskTheLogAndTheReportsSayWhy)
{
    struct stat exe_stat;
    ASSERT_EQ(stat(QUILLMOSS_EXE, &exe_stat), 0);
    small_disk disk((size_t)exe_stat.st_size + 4 * 1024 * 1024);
    ASSERT_FALSE(disk.dir.empty()) << disk.error;
    std::string build = std::string(QUILLMOSS_EXE).substr(0, std::string(QUILLMOSS_EXE).rfind('/'));
    std::string exe = disk.dir + "/quillmoss";
    ASSERT_EQ(system(("cp '" + std::string(QUILLMOSS_EXE) + "' '" + build + "/font.ttf' '" + disk.dir + "/'").c_str()), 0);
    std::string game = place_game(disk.dir);
    ASSERT_FALSE(game.empty());
    std::string reports_before;
    engine_run_result r = run_with_server(game, exe, [&](const std::string &base) {
        list_sizes(game, "", &reports_before);
        disk.fill();
        // More than the log file's last block can still take.
        eval_in_game(base, "3.times { $loom.log_info('filling the log ' * 200) }; :ok");
        eval_in_game(base, "$boom = true; :ok");
        for (int i = 0; i < 2; i++) {
            usleep(300 * 1000);
            eval_in_game(base, "$loom.unpause!; :ok");
        }
        usleep(300 * 1000);
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(reports_before.find("errors/"), std::string::npos) << reports_before;

    const std::string gave_up = "Failed to write log file! Giving up on further logging to this file. (";
    size_t at = r.out.find(gave_up);
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string reason = r.out.substr(at + gave_up.size(), r.out.find('\n', at) - at - gave_up.size());
    EXPECT_NE(reason.find("space"), std::string::npos) << reason;

    EXPECT_NE(r.out.find("boom on a full disk"), std::string::npos) << r.out;
    const std::string told = "could not be written: no space left on the disk. The exception is in the log;";
    at = r.out.find(told);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(told, at + 1), std::string::npos) << "said once";
    // Each report is whole or absent: none empty, none left as a temporary file.
    std::string sizes, reports;
    list_sizes(game, "", &sizes);
    for (size_t from = 0, end; from < sizes.size(); from = end + 1) {
        end = sizes.find('\n', from);
        std::string line = sizes.substr(from, end - from);
        if (line.rfind("errors/", 0) == 0 || line.rfind("logs/exceptions/", 0) == 0) reports += line + "\n";
    }
    EXPECT_EQ(reports.find("=0\n"), std::string::npos) << reports;
    EXPECT_EQ(sizes.find(".tmp="), std::string::npos) << sizes;
}

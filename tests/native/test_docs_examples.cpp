// The documentation that ships with the engine (docs/, Markdown): every Ruby example in it runs
// in the real runtime, every topic the docs methods list has text, every method topic is the
// section of its own method, and the build ships the folder beside the executable.
//
// How examples are marked: a fenced block opened with ```ruby runs; ```text, ```sh and blocks
// without a language do not. A block that defines `tick` (or `boot`) is a game: it becomes
// app/main.rb and runs for a second of ticks. A block that defines test methods is a test file:
// it is loaded and the runner must find every test passing. Any other block runs once inside a
// tick, where `args` is the tick's args. A block of another language whose first line is a
// comment naming a file ("// shaders/tint.hlsl") is that file in the game folder of every
// example of its page. A line ending in "# => value" is also checked: the
// expression before the mark must equal the value, an Integer as an Integer and a Float as a
// Float (Floats within 0.001).
#include "devservices/httpserver.h"
#include "host/metadata.h"
#include "loopback_http.h"
#include "draw/primitive_readers.h"
#include "platform/a11y_views.h"
#include "render/font_atlas.h"
#include "render/render_natives.h"
#include "render/render_context.h"
#include "runtime_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path docs_source = fs::path(LOOM_SOURCE_DIR) / "docs";

struct example {
    std::string where;  // file:line of the opening fence
    std::string file;
    int first_line;     // the line of the code's first line
    std::string code;
    std::vector<std::pair<std::string, std::string>> files;   // the page's named files
    std::string raw;    // the code as written, without the checks
};

// "// name.ext" as a block's first line names the file the block is; "" otherwise.
std::string named_file(const std::string &first_line)
{
    if (first_line.rfind("// ", 0) != 0) return "";
    std::string name = first_line.substr(3);
    if (name.empty() || name.find(' ') != std::string::npos || name.find('.') == std::string::npos) return "";
    return name;
}

std::string read_text(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<fs::path> markdown_files()
{
    std::vector<fs::path> files;
    if (!fs::exists(docs_source)) return files;
    for (const auto &entry : fs::recursive_directory_iterator(docs_source))
        if (entry.path().extension() == ".md") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// "expr # => value" becomes a check of expr against value naming where the line is.
std::string with_checks(const std::string &line, const std::string &where)
{
    size_t mark = line.find(" # => ");
    if (mark == std::string::npos) return line;
    size_t start = line.find_first_not_of(' ');
    std::string indent = line.substr(0, start);
    std::string expr = line.substr(start, mark - start);
    std::string expected = line.substr(mark + 6);
    return indent + "DocExample.check((" + expr + "), (" + expected + "), \"" + where + "\")";
}

std::vector<example> ruby_examples()
{
    std::vector<example> found;
    for (const fs::path &file : markdown_files()) {
        std::string rel = fs::relative(file, docs_source.parent_path()).string();
        std::istringstream in(read_text(file));
        std::string line;
        int number = 0;
        size_t open = SIZE_MAX;
        bool in_other = false, other_first = false;
        std::vector<std::pair<std::string, std::string>> files;
        size_t page_start = found.size();
        while (std::getline(in, line)) {
            number++;
            if (line.rfind("```", 0) == 0) {
                if (open != SIZE_MAX) {
                    open = SIZE_MAX;
                } else if (in_other) {
                    in_other = false;
                } else if (line == "```ruby") {
                    found.push_back({rel + ":" + std::to_string(number), rel, number + 1, "", {}, ""});
                    open = found.size() - 1;
                } else {
                    in_other = true;
                    other_first = true;
                }
                continue;
            }
            if (in_other) {
                if (other_first) {
                    std::string name = named_file(line);
                    if (!name.empty()) files.push_back({name, ""});
                    else files.push_back({"", ""});
                    other_first = false;
                }
                if (!files.back().first.empty()) files.back().second += line + "\n";
                continue;
            }
            if (open != SIZE_MAX) {
                found[open].code += with_checks(line, rel + ":" + std::to_string(number)) + "\n";
                found[open].raw += line + "\n";
            }
        }
        for (size_t k = page_start; k < found.size(); k++)
            for (const auto &f : files)
                if (!f.first.empty()) found[k].files.push_back(f);
    }
    return found;
}

bool has_line_starting(const std::string &code, const std::string &prefix)
{
    std::istringstream in(code);
    std::string line;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// Compares an example's value with the documented one; failures are collected, not raised, so
// that one run reports every wrong line.
const char *const checker = R"RUBY(
$doc_failures = []
module DocExample
  def self.same? a, b
    if a.is_a?(Numeric) && b.is_a?(Numeric)
      # 18 and 18.0 are equal in Ruby, but a reader of the docs takes the one written for the
      # one that comes back: an Integer must be shown as one, a Float as one.
      return false if a.is_a?(Integer) != b.is_a?(Integer)
      return a == b || (a.is_a?(Float) && (a - b).abs <= 0.001 * [1.0, b.abs].max)
    end
    return a.length == b.length && a.zip(b).all? { |x, y| same?(x, y) } if a.is_a?(Array) && b.is_a?(Array)
    return a.keys == b.keys && a.keys.all? { |k| same?(a[k], b[k]) } if a.is_a?(Hash) && b.is_a?(Hash)
    a == b
  end

  def self.check actual, expected, where
    $doc_failures << "#{where}: expected #{expected.inspect}, got #{actual.inspect}" unless same?(actual, expected)
    actual
  end
end
)RUBY";

class DocsExamples : public RuntimeFixture {
protected:
    // The cvars the engine registers before it boots the runtime, so that examples reading
    // $cvars see them.
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(register_renderer_cvars() && httpserver_register_cvars() && register_metadata_cvars() && a11yviews_register_cvars());
    }

    render_context *measuring = nullptr;

    void TearDown() override
    {
        if (measuring) {
            draw_bind_view(nullptr);
            render_natives_bind(nullptr);
            fontatlas_delete(measuring->default_font);
            delete measuring;
            measuring = nullptr;
        }
        RuntimeFixture::TearDown();
    }

    // What a game's runtime reads of the render thread without a window: the screen's size and
    // the engine's font, so that text is measured as in a game.
    void use_measuring_context()
    {
        std::string exe = QUILLMOSS_EXE;
        test_write_file(path("font.ttf"), test_read_file(exe.substr(0, exe.rfind('/')) + "/font.ttf"));
        measuring = new render_context();
        measuring->logical_w = 1280;
        measuring->logical_h = 720;
        measuring->landscape = 1;
        measuring->texture_scale_enum = 100;
        measuring->default_font = fontatlas_new(nullptr, "font.ttf");
        draw_bind_view(measuring);
        render_natives_bind(measuring);
    }

    // Runs one example; answers what went wrong, or "" when nothing did.
    std::string run(const example &ex)
    {
        bool game = has_line_starting(ex.code, "def tick") || has_line_starting(ex.code, "def boot");
        bool tests = has_line_starting(ex.code, "def test_");
        for (const auto &f : ex.files) write(f.first, f.second);
        // A game that requires a shader has shaders on (shaders=true in its metadata).
        if (ex.code.find(".hlsl\"") != std::string::npos) cvar_force_set("game_metadata.shaders", "true");
        std::string main_rb = checker;
        if (game) {
            main_rb += ex.code;
        } else {
            write("doc_example.rb", tests ? "" : ex.code);
            main_rb += "def tick args\n  return if $doc_ran\n  $doc_ran = true\n"
                       "  eval($loom.read_file('doc_example.rb'), nil, '" + ex.file + "', " + std::to_string(ex.first_line) + ")\nend\n";
        }
        boot(main_rb);
        if (HasFatalFailure()) return "did not boot";
        use_measuring_context();
        if (!measuring->default_font) return "the engine's font did not load";

        // The window the host reports at start: the grid and the layout as every game has them.
        eval("$loom.windowevent_size_changed 1280, 720, 1280, 720, 1280, 720, 0, 0, 1.0, 100, 1.0, 1.0, 60.0, "
             "{ aspect_mode: 0, aspect_size: 720, aspect_ratio_w: 16, aspect_ratio_h: 9, is_landscape: 1 }");
        steps(60);
        std::string problems;
        if (tests) {
            std::string loaded = eval(ex.code);
            if (loaded.find("Error: ") != std::string::npos) problems += "raised " + loaded + "\n";
            logs();
            eval("$tests.start");
            std::string summary = logs();
            if (eval("$tests.all_passed?") != "true") problems += "its tests did not all pass:\n" + summary + "\n";
        } else if (!game && eval("$doc_ran") != "true") {
            problems += "never ran\n";
        }
        if (exists("errors/last.txt")) problems += "raised:\n" + read("errors/last.txt") + "\n";
        std::string failures = eval("$doc_failures.join(\"\\n\")");
        if (failures != "\"\"") problems += failures + "\n";
        return problems;
    }
};

// The Ruby examples of the topics held as literal texts in the runtime (the Markdown topics'
// examples come from the files themselves, with their lines): "#+begin_src ruby" to
// "#+end_src", each code line indented by two blanks.
std::vector<example> literal_topic_examples(const std::string &listing, const std::vector<example> &from_markdown)
{
    std::vector<example> found;
    std::istringstream in(listing);
    std::string line, topic;
    example *open = nullptr;
    int number = 0;
    while (std::getline(in, line)) {
        if (line.rfind("@@topic ", 0) == 0) {
            topic = line.substr(8);
            number = 0;
            open = nullptr;
            continue;
        }
        number++;
        if (open && line == "#+end_src") {
            open = nullptr;
        } else if (open) {
            std::string code = line.substr(std::min<size_t>(2, line.size()));
            open->code += with_checks(code, topic + " line " + std::to_string(number)) + "\n";
            open->raw += code + "\n";
        } else if (line == "#+begin_src ruby") {
            found.push_back({topic + " line " + std::to_string(number), topic, number + 1, "", {}, ""});
            open = &found.back();
        }
    }
    std::vector<example> literal;
    for (const example &ex : found) {
        bool in_markdown = false;
        for (const example &md : from_markdown) in_markdown = in_markdown || md.raw == ex.raw;
        if (!in_markdown) literal.push_back(ex);
    }
    return literal;
}

TEST_F(DocsExamples, EveryRubyExampleRunsAndShowsTheValuesItClaims)
{
    std::vector<example> examples = ruby_examples();
    // Every topic's text, as the docs methods answer it over the shipped Markdown.
    fs::copy(docs_source, path("docs"), fs::copy_options::recursive);
    boot("def tick args\nend\n");
    eval("$loom.write_file 'topics.txt', $docs_classes.flat_map { |k| DocsOrganizer.find_methods_with_docs(k).map { |m| "
         "\"@@topic #{k.name}.#{m}\\n\" + k.send(m).to_s } }.join(\"\\n\")");
    // Every topic is read from docs/: an example that is not on a page was written elsewhere.
    std::vector<example> literal = literal_topic_examples(read("topics.txt"), examples);
    std::string outside;
    for (const example &ex : literal) outside += ex.where + "\n" + ex.code;
    EXPECT_EQ(outside, "") << "examples of topics not held in docs/";
    ASSERT_FALSE(examples.empty()) << "the documentation is in " << docs_source;
    EXPECT_GE(examples.size(), 60u);
    std::string report;
    int checks = 0;
    for (const example &ex : examples) {
        for (size_t at = ex.code.find("DocExample.check"); at != std::string::npos; at = ex.code.find("DocExample.check", at + 1))
            checks++;
        // A fresh runtime and game folder for each example.
        TearDown();
        snprintf(dir, sizeof dir, "/tmp/loom_rt_XXXXXX");
        SetUp();
        if (HasFatalFailure()) return;
        std::string problems = run(ex);
        if (!problems.empty()) report += "* " + ex.where + "\n" + ex.code + "--\n" + problems + "\n";
    }
    EXPECT_TRUE(report.empty()) << report;
    EXPECT_GE(checks, 100) << "examples that state their values";
}

// The runtime over a game folder holding a copy of the repository's docs/, as the build ships
// it beside the executable.
class ShippedDocs : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        if (HasFatalFailure()) return;
        fs::copy(docs_source, path("docs"), fs::copy_options::recursive);
        boot("def tick args\nend\n");
        steps(2);
        logs();
    }
};

TEST_F(ShippedDocs, EveryListedTopicHasTextAndEachMethodTopicIsTheSectionOfItsOwnMethod)
{
    // A topic read from Markdown whose section is missing is "" (silently); a method's section
    // is found by the first heading that contains its name, so "angle" could find "angle_from".
    std::string problems = eval(R"RUBY(
      problems = []
      $docs_classes.each do |k|
        DocsOrganizer.find_methods_with_docs(k).each do |m|
          text = k.send(m).to_s
          first = text.split("\n").first.to_s
          if text.strip.empty?
            problems << "#{k.name}.#{m} is empty"
          elsif !first.start_with?("*")
            problems << "#{k.name}.#{m} does not begin with a heading: #{first}"
          elsif m != :docs_class && [Loom::Geometry, Loom::Layout, Array, Numeric, Kernel].include?(k)
            name = m.to_s.sub("docs_", "")
            words = first.tr("~#.(),", "      ").split(" ")
            problems << "#{k.name}.#{m} is the section of #{first}" unless words.include?(name)
          end
        end
      end
      problems.join("\n")
    )RUBY");
    EXPECT_EQ(problems, "\"\"");
    std::string count = eval("$docs_classes.inject(0) { |n, k| n + DocsOrganizer.find_methods_with_docs(k).length }");
    EXPECT_GE(std::stoi(count), 80);
    // Topics a newcomer looked for by name.
    EXPECT_NE(eval("Loom::Layout.docs_rect_group").find("rect_group(row:, col:, drow: 0, dcol: 0"), std::string::npos);
    for (const char *topic : {"docs_camera", "docs_wrapping_text", "docs_shaders", "docs_accessing_files"})
        EXPECT_EQ(eval(std::string("Loom::ReadMe.") + topic + ".length > 1000"), "true") << topic;
}

TEST_F(ShippedDocs, ExportWritesEveryTopicAndEachConvertsToHtmlWithoutAFailure)
{
    eval("Kernel.export_docs!");
    std::string text = read("docs/static/docs.txt");
    EXPECT_GE(text.size(), 60000u) << "every topic's prose";
    const char *headings[] = {"* Getting Started", "* Outputs", "* Inputs", "* Geometry", "* Audio", "* Layout",
                              "* Grid", "* Array", "* Numeric", "* Kernel", "** intersect_rect?"};
    for (const char *h : headings) EXPECT_NE(("\n" + text).find(std::string("\n") + h), std::string::npos) << h;
    EXPECT_EQ(eval("$docs_classes.flat_map { |k| DocsOrganizer.find_methods_with_docs(k).map { |m| k.send(m) } }"
                   ".flat_map { |t| Docs.__docs_to_html__(t)[:parse_log] }.select { |l| l.include?('failed') }"),
              "[]");
    std::string log = logs();
    EXPECT_EQ(log.find("#end_src"), std::string::npos) << log;
    std::string html = read("docs/static/docs.html");
    EXPECT_NE(html.find("<link rel=\"stylesheet\" href=\"docs.css?ver="), std::string::npos);
    // The samples page is the export of docs/samples.md: whole games, converted.
    std::string samples = read("docs/static/samples.txt");
    EXPECT_EQ(samples.rfind("* Samples\n", 0), 0u) << samples.substr(0, 200);
    EXPECT_NE(samples.find("#+begin_src ruby\n  def tick args"), std::string::npos);
    EXPECT_NE(read("docs/static/samples.html").find("<h1 id=\"samples\">Samples"), std::string::npos);
}

// One page per subject, and every page is in the export: the first heading of each Markdown
// page of docs/ is a heading of the exported text (the samples page's of the samples export).
TEST_F(ShippedDocs, EveryPageOfTheFolderIsInTheExport)
{
    eval("Kernel.export_docs!");
    std::string text = "\n" + read("docs/static/docs.txt"), samples = "\n" + read("docs/static/samples.txt");
    std::string missing;
    int pages = 0;
    for (const fs::path &file : markdown_files()) {
        std::string first = read_text(file).substr(0, read_text(file).find('\n'));
        ASSERT_EQ(first.rfind("# ", 0), 0u) << file << " does not begin with its title";
        std::string heading = "\n* " + first.substr(2) + "\n";
        const std::string &in = file.filename() == "samples.md" ? samples : text;
        if (in.find(heading) == std::string::npos) missing += file.string() + " ";
        pages++;
    }
    EXPECT_EQ(missing, "");
    EXPECT_GE(pages, 24);
}

TEST_F(ShippedDocs, TheDevelopmentServerServesTheStyleSheet)
{
    cvar_set("log.stdout", "false");
    ASSERT_TRUE(httpserver_init(0, false));
    std::string reply = loopback_request(httpserver_port(), "GET /docs.css HTTP/1.0\r\nHost: localhost\r\n\r\n", [&] {
        httpserver_step(current_game.mrb, current_game.runtime);
        steps(1);
    });
    httpserver_quit();
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.0 200 happy face") << reply;
    EXPECT_NE(reply.find("text/css"), std::string::npos);
    EXPECT_NE(reply.find(read_text(docs_source / "static/docs.css")), std::string::npos);
}

TEST(DocsShipping, TheBuildCopiesDocsBesideTheExecutable)
{
    char exe[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    fs::path shipped = fs::path(exe).parent_path() / "docs";
    std::string missing;
    for (const auto &entry : fs::recursive_directory_iterator(docs_source)) {
        if (!entry.is_regular_file()) continue;
        fs::path rel = fs::relative(entry.path(), docs_source);
        if (!fs::exists(shipped / rel) || read_text(shipped / rel) != read_text(entry.path())) missing += rel.string() + " ";
    }
    EXPECT_EQ(missing, "") << "not shipped, or stale";
}

} // namespace

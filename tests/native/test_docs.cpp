// Documentation in the real runtime: registration and ordering, listings, search, Markdown
// sections, export to text and HTML (every value escaped) and the primitive contracts.
#include "runtime_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// A documented class of the game's own, with text that must be escaped in HTML.
const char *sample_game = R"RUBY(
module SampleDocs
  def docs_method_sort_order
    [:docs_class, :docs_second, :docs_first]
  end

  def docs_first
    "* First <script>alert(\"x\")</script> & 'more'\nA paragraph line\nthat continues with ~a < b~ code.\n" \
    "#+begin_src c\n  if (a < b && c > d) return;\n#+end_src\n" \
    "- item one\n- item [[http://example.com/?a=1&b=\"2\"]]\n" \
    "1. step one\n2. step two\n\n" \
    "Three ~tildes~ here~ stay.\n:b:bold:/b: and [[anim.gif]]\n"
  end

  def docs_second
    "* Second Enumerable\nMentions Enumerable.\n** Sub heading\ntext\n"
  end

  def docs_class
    "* Sample\nThe sample class.\n"
  end
end

class Sample
  extend Docs
  extend SampleDocs
  extend Docs
end

def tick args
end
)RUBY";

// Every test here starts from the sample game above, already booted and stepped, so the Ruby names
// Sample and SampleDocs can be used in each eval. Results come back in inspected form: a Ruby
// String arrives with its quotes, and its newlines as a backslash and an n.
class Documentation : public RuntimeFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to come before boot. DocumentationOpener builds on this same order
        // by calling this method before it writes its script.
        RuntimeFixture::SetUp();
        boot(sample_game);
        steps(2);
    }
};

TEST_F(Documentation, ClassesRegisterOnceAndListTheirTopicsInOrder)
{
    // Sample extends Docs twice, before and after SampleDocs, so a registration without a
    // duplicate check would count 2.
    EXPECT_EQ(eval("$docs_classes.count(Sample)"), "1");
    // The order comes from docs_method_sort_order, not from the definitions, which run first,
    // second, class. docs_classes is not in that list, so it follows the listed topics.
    EXPECT_EQ(eval("Sample.docs"), "\"\\n* Sample\\n** Sample.docs_class\\n** Sample.docs_second\\n** Sample.docs_first\\n"
                                   "** Sample.docs_classes\\n\"");
    std::string array = eval("Array.docs");
    // The match must sit at index 1 because index 0 is the opening quote of the inspected String.
    EXPECT_EQ(array.find("\\n* Array\\n** Array.docs_class\\n"), 0u + 1) << array;
    EXPECT_NE(array.find("** Array.docs_classes\\n\""), std::string::npos) << array;
    std::string kernel = eval("Kernel.docs");
    EXPECT_NE(kernel.find("** NOTE:"), std::string::npos);
    // The engine's classes come first, in their order; the game's after them.
    EXPECT_EQ(eval("Kernel.docs_classes.split(\"\\n\").select { |l| l.start_with?('** ') }.first(2)"),
              "[\"** Loom::ReadMe.docs\", \"** Loom::Outputs.docs\"]");
    EXPECT_EQ(eval("Kernel.docs_classes.split(\"\\n\").last"), "\"** Sample.docs\"");
    logs();
    eval("DocsOrganizer.check_class_sort_order");
    // A game class is missing from class_sort_order by nature. The check only reports it, and the
    // listing above still shows it, at the end.
    EXPECT_NE(logs().find("Sample is not included in DocsOrganizer::class_sort_order"), std::string::npos);
    // doc_ is an alias of docs_ on instances and classes.
    EXPECT_EQ(eval("Sample.doc_second == Sample.docs_second"), "true");
}

TEST_F(Documentation, SearchKeepsTopicsWithEveryWordOrThoseABlockChooses)
{
    // The engine's topics are read from its docs/ pages, as they ship beside the executable.
    std::filesystem::copy(std::string(LOOM_SOURCE_DIR) + "/docs", path("docs"), std::filesystem::copy_options::recursive);
    // Each row is a search, a piece its result must contain and a piece it must not. The second
    // guards against a search that simply returns everything.
    struct {
        const char *call;
        const char *present;
        const char *absent;
    } cases[] = {
        {"Sample.docs_search 'enumerable heading'", "* Second Enumerable [[Sample.docs_second]]\n** Sub heading", "First"},
        {"Sample.docs_search 'first'", "[[Sample.docs_first]]", "Second"},
        {"Sample.docs_search 'nowhere_to_be_found'", "* No results found.", "[["},
        // A three-letter word is no word: every topic contains all of none.
        {"Sample.docs_search 'abc'", "[[Sample.docs_class]]", "No results"},
        {"Kernel.docs_search('xyz') { |text| text.include?('Enumerable') }", "[[Sample.docs_second]]", "[[Sample.docs_first]]"},
        {"Kernel.docs_search { |text, o| o[:m] == :docs_tick_count }", "[[Kernel.docs_tick_count]]", "Sample"},
        {"Kernel.docs_search", "* How To Search The Docs", "[["},
        // Whole words, every one of them: in the headings or in the topic's name.
        {"Sample.docs_search 'zzzz first'", "* No results found.", "[["},
        {"Sample.docs_search 'head'", "* No results found.", "[["},
        {"Sample.docs_search 'sub heading'", "[[Sample.docs_second]]", "First"},
        {"Sample.docs_search 'second_enumerable'", "[[Sample.docs_second]]", "First"},
        {"Searched.docs_search 'intersect rect'", "[[Searched.docs_intersect_rect]]", "Direction"},
        {"Searched.docs_search 'RECT'", "[[Searched.docs_intersect_rect]]", "Direction"},
    };
    // Searched must exist before the loop, since the last rows name it. Its two topics differ in
    // both name and heading, so a hit on one can be told from a hit on the other.
    eval("module SearchedDocs; def docs_direction; \"* Direction\\nWhich way.\\n\"; end; "
         "def docs_intersect_rect; \"* Intersect Rect\\nTwo rects.\\n\"; end; end; "
         "class Searched; extend Docs; extend SearchedDocs; end");
    for (const auto &c : cases) {
        // Newlines become '|' inside Ruby, before the result is inspected, so no backslash escapes
        // have to be matched. The expected pieces get the same swap below: "...docs_second]]\n**
        // Sub heading" is looked for as "...docs_second]]|** Sub heading".
        std::string plain = eval("(" + std::string(c.call) + ").gsub(\"\\n\", '|')");
        std::string p = c.present, a = c.absent;
        for (auto &ch : p) if (ch == '\n') ch = '|';
        EXPECT_NE(plain.find(p), std::string::npos) << c.call << "\n" << plain;
        EXPECT_EQ(plain.find(a), std::string::npos) << c.call << "\n" << plain;
    }
    // The loop ended on a search of Searched, so one of Sample is run again before the results
    // file is read for its topic.
    eval("Sample.docs_search 'first'");
    EXPECT_NE(read("docs/search_results.txt").find("[[Sample.docs_first]]"), std::string::npos);
}

TEST_F(Documentation, ExportWritesTextAndHtmlWithEveryValueEscaped)
{
    logs();
    eval("Kernel.export_docs!");
    std::string log = logs();
    EXPECT_NE(log.find("* INFO: Retrieving docs for Sample."), std::string::npos);
    EXPECT_NE(log.find("* INFO: All docs have been exported to docs/docs.html."), std::string::npos);
    std::string text = read("docs/static/docs.txt");
    EXPECT_NE(text.find("* First <script>"), std::string::npos) << "the text export is the text";
    EXPECT_FALSE(read("docs/version.txt").empty());
    std::string html = read("docs/static/docs.html");
    // An empty page has to stop the test here: the checks below that some text is absent, and the
    // tag counts, would all pass on an empty string.
    ASSERT_FALSE(html.empty());
    // The id is the heading in lower case with each space, parenthesis and apostrophe turned into
    // a hyphen, and is escaped after that. So the ending ` & 'more'` becomes `-&--more-` and then
    // `-&amp;--more-`.
    const char *present[] = {
        "<title>Quillmoss Loom Documentation</title>",
        "<h1>Table Of Contents</h1>",
        "<div id=\"content\">",
        // Heading text and its id attribute escaped.
        "<h1 id=\"first-&lt;script&gt;alert-&quot;x&quot;-&lt;/script&gt;-&amp;--more-\">First &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;more&#39;",
        "<li class=\"header-1\"><a href=\"#first-&lt;script&gt;",
        "<li class=\"header-2\"><a href=\"#sub-heading\">Sub heading</a></li>",
        "<p>A paragraph line that continues with <code>a &lt; b</code> code.</p>",
        "<pre><code class=\"c\">\nif (a &lt; b &amp;&amp; c &gt; d) return;\n</code></pre>",
        "<ul>\n<li>item one</li>\n<li>item <a href=\"http://example.com/?a=1&amp;b=&quot;2&quot;\">",
        "<ol>\n<li>step one</li>\n<li>step two</li>\n</ol>",
        // Joined with the next line: three "~" in all, so no code tags.
        "<p>Three ~tildes~ here~ stay. <b>bold</b> and <img src=\"anim.gif\" /></p>",
    };
    for (const char *p : present) EXPECT_NE(html.find(p), std::string::npos) << p;
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    // A raw quote from the link's address would end the href attribute early and let the rest of
    // the address be read as markup.
    EXPECT_EQ(html.find("\"2\"\">"), std::string::npos);
    // Counts the places where s occurs in the page, moving on one character after each hit. Equal
    // counts of opening and closing tags show that no list or code block was left open.
    auto count = [&](const std::string &s) {
        size_t n = 0;
        for (size_t at = html.find(s); at != std::string::npos; at = html.find(s, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("<ul>"), count("</ul>"));
    EXPECT_EQ(count("<ol>"), count("</ol>"));
    EXPECT_EQ(count("<pre>"), count("</pre>"));
    // The opening tag is searched without its '>' because a source block writes it with a class
    // attribute, as in `<code class="c">`.
    EXPECT_EQ(count("<code"), count("</code>"));
}

TEST_F(Documentation, MarkdownSectionsBecomeOutlineText)
{
    // The page holds one case of each conversion: inline code, emphasis, an org comment, a plain
    // comment, a fenced block with a '#' line in it, a line break tag, and headings of three
    // levels.
    write("docs/api/geometry.md",
          "# Geometry\nAll about `shapes`.\n\n## angle_from\nThe *angle* from a point.\n<!-- org: * ORG LINE -->\n"
          "<!-- dropped -->\n```ruby\n# not a heading\nGeometry.angle_from a, b\n```\nline<br/>break\n"
          "### Details\ndeeper\n## distance\nThe distance.\n# Next\nother\n");
    EXPECT_EQ(eval("Loom::Geometry.docs_class"), "\"* Geometry\\nAll about ~shapes~.\\n\"");
    // The section runs from its "##" heading to the next one of that level, so "### Details" stays
    // inside as "***" while "## distance" ends it. The '#' line within the fence is code and gets
    // the two-blank indent like its neighbour. The org comment leaves its text behind, the plain
    // one leaves nothing.
    EXPECT_EQ(eval("Loom::Geometry.docs_angle_from"),
              "\"** angle_from\\nThe -angle- from a point.\\n* ORG LINE\\n#+begin_src ruby\\n  # not a heading\\n"
              "  Geometry.angle_from a, b\\n#+end_src\\nline\\nbreak\\n*** Details\\ndeeper\"");
    // The page written above has no ray_test section, and no page was written for Outputs, so both
    // kinds of gap are covered. The full export below must also get through with such gaps.
    EXPECT_EQ(eval("Loom::Geometry.docs_ray_test"), "\"\"") << "a missing section is empty";
    EXPECT_EQ(eval("Loom::Outputs.docs_class"), "\"\"") << "a missing file is empty";
    eval("Kernel.export_docs!");
    EXPECT_NE(read("docs/static/docs.html").find("<h2 id=\"angle_from\">angle_from"), std::string::npos);
}

TEST_F(Documentation, OneClassExportsItsTopicsAndPutsTheOpenCommandOnThePrompt)
{
    eval("Sample.export_docs!");
    std::string text = read("docs/static/Sample.txt");
    // Offset 0 shows that the export follows the sort order too: docs_class comes first although
    // it is defined last.
    EXPECT_EQ(text.find("* Sample\nThe sample class.\n"), 0u) << text;
    EXPECT_NE(text.find("if (a < b"), std::string::npos) << "leading blanks are removed";
    EXPECT_EQ(eval("$loom.console.current_command"), "\"$loom.open_docs \\\"docs/static/Sample.txt\\\"\"");
}

// A stand-in for the desktop's opener (LOOM_OPENER): each run writes the arguments it was given
// to a file of its own, opened.<pid>, once it has them all.
class DocumentationOpener : public Documentation {
protected:
    void SetUp() override
    {
        Documentation::SetUp();
        std::string out = path("opened");
        // The record is written under a .part name and then renamed, so a reader never sees a
        // half-written file under the final name. `$$` stands outside the single quotes so that
        // the shell expands it to its process id, which keeps the runs apart.
        write("opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".part.'$$ && mv '" + out + ".part.'$$ '" + out + ".'$$\n");
        ASSERT_EQ(chmod(path("opener.sh").c_str(), 0755), 0);
        // The game is already booted at this point, so these tests need the variable to be looked
        // up when something is opened.
        setenv("LOOM_OPENER", path("opener.sh").c_str(), 1);
    }

    void TearDown() override
    {
        // The environment belongs to the whole process; left set, it would point later tests at
        // this test's script.
        unsetenv("LOOM_OPENER");
        Documentation::TearDown();
    }

    // Names of the finished records in the game's folder, in no fixed order. `rfind(..., 0) == 0`
    // is a starts-with test: opened.812 is kept, opened.part.812 is still being written and is
    // skipped.
    std::vector<std::string> runs()
    {
        std::vector<std::string> found;
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("opened.", 0) == 0 && name.find(".part") == std::string::npos) found.push_back(name);
        }
        return found;
    }

    // What the opener was given, by every run since the last call, once one has run (the
    // engine does not wait for the opener).
    std::string opened()
    {
        // Waits up to 1000 times 10 ms, about ten seconds, and then goes on with an empty text, so
        // a missing run shows up as a failed comparison and not as a hang.
        for (int waited = 0; waited < 1000 && runs().empty(); waited++) SDL_Delay(10);
        std::string text;
        for (const std::string &name : runs()) {
            text += read(name);
            // A record is removed once read, so the next call waits for a new run and does not
            // return this one again.
            std::remove(path(name).c_str());
        }
        return text;
    }
};

TEST_F(DocumentationOpener, OpenDocsExportsFirstAndHandsTheExportedFileToTheOpener)
{
    // With no export present beforehand, the page handed over below must have been made by
    // open_docs itself.
    ASSERT_FALSE(exists("docs/static/docs.html"));
    EXPECT_EQ(eval("$loom.open_docs"), "true");
    // The script prints one line per argument, so this equality also shows that the opener got
    // exactly one argument, the full path.
    EXPECT_EQ(opened(), path("docs/static/docs.html") + "\n");
    EXPECT_NE(read("docs/static/docs.html").find("<title>Quillmoss Loom Documentation</title>"), std::string::npos);

    // The command a one-class export leaves on the prompt opens that export.
    eval("Sample.export_docs!");
    eval("$loom.console.eval_the_set_command");
    EXPECT_EQ(opened(), path("docs/static/Sample.txt") + "\n");
}

TEST_F(DocumentationOpener, NamesOutsideTheDocsAndMissingFilesNeverReachTheOpener)
{
    write("docs/static/here.txt", "x");
    // here.txt exists, so 'docs/./static/here.txt' is refused for its spelling and not for a
    // missing file. The last name reaches Ruby as 'docs\\static', which is docs\static with a
    // single backslash.
    const char *refused[] = {"'../opener.sh'", "'/etc/passwd'", "'docs/static/missing.txt'", "''", "'docs/./static/here.txt'",
                             "'docs\\\\static'"};
    for (const char *name : refused) {
        EXPECT_EQ(eval(std::string("$loom.open_docs ") + name), "false") << name;
    }
    // The permitted file comes last so that opened() has a run to wait for; a path from a refused
    // name would add a line of its own to the text.
    EXPECT_EQ(eval("$loom.open_docs 'docs/static/here.txt'"), "true");
    EXPECT_EQ(opened(), path("docs/static/here.txt") + "\n") << "only the one file that may be opened was";
}

TEST_F(DocumentationOpener, OpenGameDirHandsTheGameFolderOrOneBelowItToTheOpener)
{
    // The blank in the folder's name matters: if the path were split on its way to the opener, the
    // record would hold two lines.
    write("my saves/slot1.txt", "x");
    EXPECT_EQ(eval("$loom.open_game_dir 'my saves'"), "true");
    EXPECT_EQ(opened(), path("my saves") + "\n");
    EXPECT_EQ(eval("$loom.open_game_dir"), "true");
    // substr drops the quotes of the inspected String: it starts at 1 and takes two characters
    // less than the whole, so "/g" with its quotes, four characters, gives the two of /g.
    EXPECT_EQ(opened(), eval("$loom.get_game_dir").substr(1, eval("$loom.get_game_dir").size() - 2) + "\n");
    EXPECT_EQ(eval("$loom.open_game_dir 'missing'"), "false");
}

TEST_F(DocumentationOpener, TheGameDoesNotWaitForTheOpener)
{
    // A browser started by the opener can run for hours: the tick that opened it goes on at once.
    std::string out = path("opened");
    // This script holds back its record until the file named release appears. It gives up after
    // 1000 rounds of 0.01 s, so a failed test does not leave it running for good.
    write("opener.sh", "#!/bin/sh\nn=0\nwhile [ ! -e '" + path("release") + "' ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n"
                       "printf '%s\\n' \"$@\" > '" + out + ".part.'$$ && mv '" + out + ".part.'$$ '" + out + ".'$$\n");
    write("docs/static/here.txt", "x");
    EXPECT_EQ(eval("$loom.open_docs 'docs/static/here.txt'"), "true");
    // release does not exist yet, so a record at this point could only come from a script that had
    // used up all its rounds while open_docs waited for it.
    EXPECT_TRUE(runs().empty()) << "open_docs came back only after the opener ended";
    write("release", "");
    EXPECT_EQ(opened(), path("docs/static/here.txt") + "\n");
}

TEST_F(DocumentationOpener, TheBackupPagesButtonOpensTheGamesOwnArchive)
{
    // The code the page's button posts to the evaluation route, as the browser reads it.
    std::string page = read("tmp/src_backup/src_backup_changes.html");
    // &amp; is decoded last. Were it first, "&amp;lt;" would turn into "&lt;" and then wrongly
    // into "<".
    const std::pair<const char *, const char *> entities[] = {{"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto &e : entities)
        for (size_t at = page.find(e.first); at != std::string::npos; at = page.find(e.first, at + 1))
            page.replace(at, std::strlen(e.first), e.second);
    size_t start = page.find("code: \"");
    ASSERT_NE(start, std::string::npos) << page;
    // Skips the seven characters of `code: "`, which leaves start on the first character of the
    // code. The code then runs to the next double quote.
    start += 7;
    std::string code = page.substr(start, page.find('"', start) - start);
    EXPECT_EQ(eval(code), "true") << code;
    EXPECT_EQ(opened(), path("tmp/src_backup/archived") + "\n");
}

TEST_F(Documentation, DevServerPagesLinkTheDocsOnceExportedAndTheBackupPageNamesTheRealArchive)
{
    // Without an export there is no page to link to, so the links must name the command that makes
    // one instead.
    std::string before = eval("$api.links");
    EXPECT_EQ(before.find("href=\\\"/docs.html\\\""), std::string::npos) << before;
    EXPECT_NE(before.find("export_docs!"), std::string::npos) << before;
    eval("Kernel.export_docs!");
    EXPECT_NE(eval("$api.links").find("<a href=\\\"/docs.html\\\">Docs</a>"), std::string::npos);

    // The backups are kept in the game's folder; the page names that folder, which exists.
    std::string page = read("tmp/src_backup/src_backup_changes.html");
    EXPECT_NE(page.find("<p>file://" + path("tmp/src_backup/archived") + "</p>"), std::string::npos) << page;
    EXPECT_TRUE(exists("tmp/src_backup/archived"));
}

TEST_F(Documentation, HelpAndDocsAtTheConsoleAndThePrimitiveContracts)
{
    std::filesystem::copy(std::string(LOOM_SOURCE_DIR) + "/docs", path("docs"), std::filesystem::copy_options::recursive);
    logs();
    // help prints its text itself, so the log must not show a "=> " result line after it.
    eval("$loom.console.prompt.current_input_str = 'help'; $loom.console.eval_the_set_command");
    std::string out = logs();
    EXPECT_NE(out.find("* Quillmoss Loom Documentation"), std::string::npos) << out;
    EXPECT_EQ(out.find("=> "), std::string::npos) << out;
    eval("$loom.console.prompt.current_input_str = 'Array.docs_include_any?'; $loom.console.eval_the_set_command");
    EXPECT_NE(logs().find("=>\n** include_any?"), std::string::npos);
    // A search prints its lines, not an inspected String.
    eval("$loom.console.prompt.current_input_str = 'Sample.docs_search \"first\"'; $loom.console.eval_the_set_command");
    out = logs();
    EXPECT_NE(out.find("=>\n* First"), std::string::npos) << out;
    // A backslash followed by an n in the log would mean that the result had been inspected before
    // it was printed.
    EXPECT_EQ(out.find("\\n"), std::string::npos) << out;

    EXPECT_NE(eval("Loom::Help.primitive_contract(:sprite)").find("source_x3"), std::string::npos);
    EXPECT_NE(eval("Loom::Help.primitive_contract(:border)").find("- w: 0"), std::string::npos);
    // An unknown primitive gives a sentence that lists the known ones, not an error or nil.
    EXPECT_EQ(eval("Loom::Help.primitive_contract(:circle)"),
              "\"No contract found for primitive circle. The supported primitives are :label, :solid, :border, :sprite.\"");
    EXPECT_EQ(eval("Loom::Help.code_for_class_attributes_as_hash(Object)"), "\"{ }\"");
}

} // namespace

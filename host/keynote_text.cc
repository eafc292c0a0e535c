// keynote-text: prints the text of Keynote presentations.

#include <csignal>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/engine.h"
#include "host/filter_module.h"
#include "host/package.h"
#include "host/text_writer.h"

namespace amdel8::host {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kHelp[] = R"(Usage: keynote-text [--] DOCUMENT...

Writes the text of each Keynote presentation (2013 or later; a file or a folder)
to standard output, as UTF-8. Damage is reported on standard error, and whatever
text can still be had is written.

Exit status: 0 if every document was read whole, 1 if not, 2 for wrong usage.
)";

// Prints one line. Names come from strangers, so they are made printable.
void PrintError(std::initializer_list<std::string_view> pieces) {
  std::string line = "keynote-text";
  for (const std::string_view piece : pieces) {
    line += ": ";
    line += Printable(piece);
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

// Returns whether the document was read whole.
bool PrintDocument(const FilterModule& module, std::string_view document, TextWriter& writer) {
  bool whole = true;
  // Called for damage that reading can go on after: it only marks the document as not whole. The
  // text so far is flushed first, so that the message follows it where both streams go to one
  // terminal.
  const DamageHandler on_damage = [&](std::string_view member, std::string_view cause) {
    whole = false;
    writer.Flush();
    PrintError({document, member, cause});
  };
  try {
    Package package(document, on_damage);
    ExtractText(module.routines(), package, writer, on_damage);
    // Read only after `ExtractText` returns, since the handler may have cleared it on the way.
    return whole;
  } catch (const ReadError& error) {
    // An error that ends this document alone: the caller goes on to the next. Other exceptions
    // pass through to `main` and end the run.
    writer.Flush();
    PrintError({document, error.what()});
  } catch (const std::bad_alloc&) {
    PrintError({document, "out of memory"});
  }
  return false;
}

int PrintDocuments(std::span<const std::string_view> documents) {
  // Loaded once for all the documents; if that fails, the exception reaches `main` before any of
  // them is read.
  const FilterModule module;
  TextWriter writer(stdout);
  int status = kExitSuccess;
  for (const std::string_view document : documents) {
    if (!PrintDocument(module, document, writer)) status = kExitFailure;
    // Flushing after each document brings a write error to light while the document it belongs to
    // is still known.
    writer.Flush();
    // All documents share one output, so the rest are not tried once it fails.
    if (writer.error()) {
      PrintError({document, "cannot write to standard output", writer.error().message()});
      return kExitFailure;
    }
  }
  return status;
}

int PrintHelp() {
  // Output may be buffered, so a full disk may show only at the flush.
  if (std::fputs(kHelp, stdout) != EOF && std::fflush(stdout) == 0) return kExitSuccess;
  PrintError({"cannot write to standard output"});
  return kExitFailure;
}

int Main(std::span<char*> arguments) {
  std::vector<std::string_view> documents;
  bool options_ended = false;
  for (const std::string_view argument : arguments) {
    // After "--" a name may start with a dash: `-- -a.key` reads "-a.key", while "-a.key" alone is
    // refused as an unknown option. So is a lone "-".
    if (options_ended || !argument.starts_with('-')) {
      documents.push_back(argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--help") {
      // Arguments are all looked at before any document is read, so "--help" after some names
      // still prints only the help.
      return PrintHelp();
    } else {
      PrintError({argument, "unknown option; try --help"});
      return kExitUsage;
    }
  }
  if (documents.empty()) {
    std::fputs(kHelp, stderr);
    return kExitUsage;
  }
  return PrintDocuments(documents);
}

}  // namespace
}  // namespace amdel8::host

int main(int argc, char** argv) {
  // A reader that closes the pipe early, as `head` does, ends the run without a word, even where
  // the program was started with the signal ignored or blocked.
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
  // Catches what is not tied to one document, such as a filter that cannot be loaded.
  try {
    return amdel8::host::Main({argv + 1, argv + argc});
  } catch (const std::exception& error) {
    amdel8::host::PrintError({error.what()});
    return amdel8::host::kExitFailure;
  }
}

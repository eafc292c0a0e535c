// The engine of `keynote-text`: drives the filter over one package, serving it the members as the
// zip reader streams them, writing its text, and telling why a member could not be read. It
// leans on our own zip reader and budget; examples/example_host.cc shows a host on the contract
// alone.

#ifndef HOST_ENGINE_H_
#define HOST_ENGINE_H_

#include "amdel8/filter.h"
#include "host/package.h"
#include "host/text_writer.h"

namespace amdel8::host {

// Writes the package's text to `writer`, each string followed by a newline, and stops early only if
// the writer fails. Each member that cannot be read whole is reported once; the text before the
// damage and that of the other members is still written. The text, and what the members' blocks
// claim to decompress to, are spent from the package's budget. Throws `DocumentError` where the
// document cannot go on: its file has become shorter, or a part of its budget is spent, where a
// line of text that was cut is ended.
void ExtractText(const FilterRoutineTable& filter, Package& package, TextWriter& writer,
                 const DamageHandler& on_damage);

}  // namespace amdel8::host

#endif  // HOST_ENGINE_H_

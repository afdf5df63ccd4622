// What ends the program if an exception ever escapes everything.
//
// The C++ runtime's default handler prints the exception's type, demangled,
// to a standard error stream that a Windows program has no console for, and
// then aborts. Its demangler is a tenth of the statically linked program
// file. Defined here under the runtime's own name, the handler the linker
// finds first is this one, and the runtime's, with its demangler, stays out
// of the file; the program ends the same way, by abort, with nothing said
// that anyone could have read.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler();
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

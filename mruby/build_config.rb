# The engine's build of the interpreter: mruby 3.1.0 from Debian's source package (Debian's own
# patches applied when the package is unpacked), patched by patches/*.patch, built by CMake into
# the build folder (see CMakeLists.txt); the engine links this libmruby.a and compiles its Ruby
# runtime with this mrbc.
#
# What differs from Debian's libmruby/mruby packages:
# - patches/0001: `send` and other C methods that hand their arguments to a Ruby call no longer
#   give `method_missing` stale stack slots or read a VM stack that a call has just moved.
# - patches/0003-symbol-index: run-time symbols (names the build did not pre-intern) are found
#   through an index that grows with the table, so making a new Symbol costs the same at any size.
# - patches/0003-symbol-keys-hash-code: a Hash hashes Symbol keys by their id (word boxing left
#   every Symbol key with one of two hash codes, so big Symbol-keyed Hashes were quadratic).
# - patches/0002: a top-level run leaves its environment copied off the VM stack, so closures of
#   top-level code keep a valid environment when the stack grows.
# - patches/0004: symbol-keyed tables, the method cache and Hash buckets mix the whole id (short
#   names are packed into the high bits, which the old hash left out, so "vx" and "vy" evicted
#   each other from the method cache on every call).
# - patches/0005: OP_SEND probes the method cache itself before calling the method search, and
#   remove_method clears the cache (a removed method was still found by calls made before).
# - patches/0006: Float conversions of `format` and Float#to_s go through the C library's printf
#   (the former digit loop printed garbage for some values: 1e28 gave "0.0,6.04*2000001e+27").
# - patches/0007: Float#to_s and #inspect print the shortest text that reads back as the same
#   Float, in Ruby's layout ("0.1", "0.3333333333333333", "1.0e+15", "1.0e+28", "1.0e-05").
# - patches/0008: Float texts (literals, String#to_f, Float()) are read exactly rounded.
# - patches/0009: Integers beyond the fixnum range (2**62 up, under -2**62) compare by value in
#   ==, <, <=>, equal? and Array#include?; dup and clone answer them as they are.
# - patches/0010: word boxing keeps every bit of a Float (see below).
# - patches/0020: Float to Integer past 2**63 (to_i, floor, ceil, truncate, round, div, divmod)
#   raises RangeError (FloatDomainError for NaN and the infinities) instead of wrapping.
# - patches/0021: String#to_f and Float() read texts of any length exactly (80 characters and
#   more overflowed a buffer).
# - patches/0022: NaN never equals itself (==, ===, !=) and has no order (<=> nil, < false);
#   containers still find a NaN by identity, as Ruby's do.
# - patches/0023: Float#floor, #ceil and #round with digits keep the value shown
#   (0.29.floor(2) is 0.29).
# - patches/0024: rounding to tens, hundreds... (negative digits) is exact for Floats and works
#   for Integers (1234.round(-2) is 1200).
# - patches/0025: the smallest Integer survives to_s in every base and Integer().
# - patches/0026: inspect shows UTF-8 text as characters ("é"), only invalid bytes escaped.
# - patches/0027: inspect shows a value met twice in full; only a value inside itself is
#   [...] or {...}.
# - patches/0031: a call reads an object receiver's class from its header; only immediate values
#   are classified first (about 6% fewer instructions in a loop of Hash property calls).
# - MRB_CALL_LEVEL_MAX is 4096, not 512 (see its line below).
# - patches/0011 with MRB_USE_DEBUG_HOOK (below): the VM checks mrb->code_fetch_hook (one load and
#   a branch not taken) where control moves: jumps taken, calls and returns. The host sets the
#   hook once when a tick has run for 5 seconds, to name the game's file and line in its report.
# - patches/0012: Array, Hash and instance-variable mutations that drop a reference (clear, pop,
#   shift, delete, replacing an element or value) gray their container (the collector's write
#   barrier): an outputs array cleared and refilled with new Hashes every tick kept every one of
#   them, and the incremental mark never ended.
# - patches/0013: Hash#replace grays the receiver; an old Hash could lose the values it was given.
# - patches/0014: a bare `raise` in a rescue clause raises the rescued exception again; $! holds it
#   while the clause runs (it was always nil, and `raise` made an empty RuntimeError).
# - patches/0015 and 0016: parsing is linear in the source's size: appending to a parse list
#   starts from its remembered last cell, and the parser's memory pool looks for room only in its
#   newest pages (100k statements: 35.7 s before, 0.10 s after).
# - patches/0017: a forward jump past 32 KB of bytecode in one body compiles (an `if` after some
#   thousands of top-level statements failed with "too big jump offset").
# - patches/0018: compiling is linear in a body's size (the previous instruction, literals and
#   names are found without going through the whole body: 100k statements compiled in 41 s).
# - patches/0019: a body with more than 65,535 literals is refused ("too many literals"); the
#   count wrapped and the program crashed.
# - Optimisation -O3 (upstream's default; Debian's build uses -O2), with debug info.
# - Only the gems the engine and games use: metaprog, io, pack, sprintf, print, math, time,
#   struct, enumerator, fiber, eval, method, objectspace and the core-extension gems, rational
#   (the runtime's Numeric extensions work beside it), plus the compiler and mrbc. Not built:
#   random (the engine defines its own Random), socket, complex, cmath, enum-lazy, enum-chain,
#   catch, error, exit, sleep, os-memsize, binding, proc-binding, mirb, mruby, mruby-strip,
#   mruby-config.
# - The boxing mode and the debug hook are the `conf.defines` lines below (CMake reads the MRB_
#   defines from it to compile the engine against the same value layout). Word boxing, as Debian's build, with
#   patches/0010: a Float of magnitude 2**-255 up to 2**257, or a zero, is kept in the word bit
#   for bit (rotated so that two bits its exponent implies make room for the tag); any other
#   Float is a heap object. Measured on bench_moving_sprites' step (10,000 / 30,000 sprites):
#   3.18 / 8.67 ms before, 3.03 / 8.30 ms after (boxing is now inlined); mruby's own option of
#   heap Floats only (MRB_WORDBOX_NO_FLOAT_TRUNCATE) took 4.16 / 12.2 ms. NaN boxing was tried
#   and refused: with 64-bit integers (MRB_INT64) mruby 3.1 boxes integers beyond 32 bits on
#   the heap, and without it integers are 32-bit.
# - mruby's own tests (rake test) run on the patched source through mruby/test_config.rb
#   (scripts/test).
MRuby::Build.new do |conf|
  conf.toolchain :gcc

  conf.defines << 'MRB_WORD_BOXING'
  conf.defines << 'MRB_USE_DEBUG_HOOK'

  # The call depth at which the interpreter raises SystemStackError (512 upstream): the pretty
  # printer spends about thirteen calls on each level of a nested Hash, and error reports and the
  # console print game data 200 levels deep and more. Only vm.c reads it.
  conf.cc.defines << 'MRB_CALL_LEVEL_MAX=4096'

  flags = %w(-g -O3 -fPIC -Wall -Wundef -Wno-unused-parameter)
  conf.cc.flags = [%w(-std=gnu99), flags, %w(-Werror-implicit-function-declaration -Wwrite-strings)]
  conf.cxx.flags = [flags]

  %w(
    mruby-metaprog mruby-io mruby-pack mruby-sprintf mruby-print mruby-math mruby-time
    mruby-struct mruby-enumerator mruby-fiber mruby-eval mruby-method mruby-objectspace
    mruby-rational
    mruby-array-ext mruby-class-ext mruby-compar-ext mruby-enum-ext mruby-hash-ext
    mruby-kernel-ext mruby-numeric-ext mruby-object-ext mruby-proc-ext mruby-range-ext
    mruby-string-ext mruby-symbol-ext mruby-toplevel-ext
    mruby-compiler mruby-bin-mrbc
  ).each { |name| conf.gem core: name }
end

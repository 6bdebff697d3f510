# mruby's own test suite (`rake test`) on the engine's patched source: configured as Debian's
# package runs it (build_config/default.rb: the default gem box, the tests and the tests of the
# command-line tools), with the engine's defines from build_config.rb (the value layout and the
# interpreter's limits).
# `mruby/build SOURCE WORK JOBS test` runs it (`ninja mruby_test`, part of scripts/test), so a
# patch that breaks the language fails CI. The whole run takes about 35 s with 8 jobs.
MRuby::Lockfile.disable

MRuby::Build.new do |conf|
  conf.toolchain :gcc

  File.foreach(File.join(__dir__, 'build_config.rb')) do |line|
    if (define = line[/^\s*conf\.defines << '([^']+)'/, 1])
      conf.defines << define
    elsif (define = line[/^\s*conf\.cc\.defines << '([^']+)'/, 1])
      conf.cc.defines << define
    end
  end

  conf.gembox 'default'
  conf.enable_bintest
  conf.enable_test
end

# Native extensions: shared objects a game ships under native/linux-x86_64/.
module Loom
  class Runtime
    module NativeExtensions
      # Loads native/linux-x86_64/<name>.so and lets it register its classes and methods.
      def dlopen name
        @ffi_misc.loom_dlopen name
      end

      def get_dlopen_path *args
        @ffi_misc.get_dlopen_path(*args)
      end
    end

    include NativeExtensions
  end
end

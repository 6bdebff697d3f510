# Game shaders: a game's HLSL fragment shader is compiled by outside tools into the files the
# renderer loads, and the outcome is kept per shader path for the scene builder's shader record.
#
# glslangValidator turns the HLSL into SPIR-V, spirv-cross reflects it (textures and samplers
# must sit in space2) and translates it to GLSL for the OpenGL renderer. The GLSL file lies
# beside the SPIR-V file under the same name with ".glsl"; the renderer finds it from the
# record's SPIR-V path. There are no DXIL or MSL forms on this platform. The tools run in the
# game folder from an argument list, never through a shell, on a thread of their own, and are
# stopped (with whatever they started) when one compile overruns its time.
module Loom
  class Runtime
    module Shaders
      # Texture units an OpenGL 3.3 implementation has at least; unit 0 is the drawn texture.
      MAX_SHADER_TEXTURES = 16
      # The smallest uniform block every OpenGL 3.3 implementation accepts, in bytes.
      MAX_SHADER_UNIFORM_BLOCK = 16384
      # The names the renderer's vertex stage gives the colour and texture coordinate.

      def shader_metadata
        @shader_metadata
      end

      def shaders_disabled?
        (@console && @console.visible?) || !!@paused
      end

      # Compiles the shader now and waits for the tools (a `require`). The text's stamp is taken
      # first, so the hot reload poll compiles it again only after a change.
      def compile_shader path
        __shader_compile_begun__ path
        @shader_metadata[path] = { compilation_succeeded: false }
        __shader_assert_path__ path
        __shader_record_stamp__ path
        return __shader_mark_compiled__(path) if production?
        id = __shader_compile_start__ path
        __shader_take_result__ path, id, __shader_compile_result__(id, true)
      end

      # Starts compiling the shader on the tools' own thread (a hot reload): the shader in use
      # stays until the compile finishes, when tick_shader_compiles swaps the new one in. A
      # compile asked for while one runs follows it.
      def compile_shader_later path
        @shader_jobs ||= {}
        job = @shader_jobs[path]
        return job[:again] = true if job
        __shader_compile_begun__ path
        __shader_assert_path__ path
        @shader_jobs[path] = { id: __shader_compile_start__(path), again: false }
      rescue Exception => e
        @shader_metadata[path] = { compilation_succeeded: false }
        log_error e.message
      end

      # Every tick: compiles that finished are taken, each outcome handed to the block (nil for
      # success, else the exception).
      def tick_shader_compiles
        return if !@shader_jobs || @shader_jobs.empty?
        @shader_jobs.keys.each do |path|
          job = @shader_jobs[path]
          result = __shader_compile_result__ job[:id], false
          next unless result
          @shader_jobs.delete path
          error = nil
          begin
            __shader_take_result__ path, job[:id], result
          rescue Exception => e
            @shader_metadata[path] = { compilation_succeeded: false }
            error = e
          end
          yield path, error if block_given?
          compile_shader_later path if job[:again]
        end
      end

      def __shader_compile_begun__ path
        at = Kernel.global_tick_count == -1 ? "boot" : Kernel.global_tick_count
        puts "* INFO - Compiling shader #{path} (#{at})"
      end

      # The full-resolution modification time and size: a second save within a second of the
      # first is still a change.
      def __shader_record_stamp__ path
        return unless @file_mtimes
        stamp = __shader_file_stamp__ path
        @file_mtimes[path] = { current: stamp, last: stamp }
      end

      # The compiled-at value names the build to the renderer, which reads -1 as "build again":
      # a compile during boot (global tick -1) takes 0.
      def __shader_mark_compiled__ path
        at = Kernel.global_tick_count
        @shader_metadata[path] = {
          compilation_succeeded: true,
          spv_path: __shader_output_path__(path, ".spv"),
          glsl_path: __shader_output_path__(path, ".glsl"),
          msl_path: nil,
          dxil_path: nil,
          compiled_global_at: at < 0 ? 0 : at
        }
        nil
      end

      # Checks a finished compile, raising the error a developer reads; when it passes, the
      # compile's files replace the shader's and the shader is marked compiled.
      def __shader_take_result__ path, id, result
        committed = false
        glslang, reflect, glsl, inputs, outputs = result
        output, status = __shader_step_output__ "glslangValidator", glslang
        raise "\n* ERROR: glslangValidator execution failed for #{path} SPIRV.\n\n#{output}\n\n" if status != 0
        __shader_check_entry_point__ path, output, outputs
        __shader_check_inputs__ path, inputs
        __shader_check_resources__ path, reflect
        output, status = __shader_step_output__ "spirv-cross", glsl
        raise "\n* ERROR: spirv-cross execution failed for #{path} GLSL.\n\n#{output}\n\n" if status != 0
        committed = __shader_compile_finish__ id, true
        raise "* ERROR - Failed to compile =#{path}=. Its SPIR-V and GLSL files could not be written beside it.\n" unless committed
        __shader_mark_compiled__ path
      ensure
        __shader_compile_finish__ id, false unless committed
      end

      # [output, exit status] of one tool run of a compile, with why it did not run or finish.
      def __shader_step_output__ tool, step
        return ["* ERROR: #{tool} did not run.", 1] unless step
        output, status, error = step
        return [output, status] unless error
        text = "* ERROR: Unable to run #{tool}: #{error}."
        text += "\nInstall Debian's glslang-tools and spirv-cross packages." if status == 127
        [output.empty? ? text : "#{output}\n#{text}", status == 0 ? 1 : status]
      end

      def exec_glslang path
        exec_tool ["glslangValidator", "-D", "-V", "-S", "frag", "-e", "main", "-fhlsl_functionality1",
                   "-o", "./#{__shader_output_path__(path, ".spv")}", "./#{path}"]
      end

      def exec_spirv_cross hlsl_file
        exec_tool ["spirv-cross", "./#{__shader_output_path__(hlsl_file, ".spv")}", "--reflect"]
      end

      # Runs an outside tool (an Array: the program, then its arguments) in the game folder with
      # its standard error merged into its output, bounded in time and output. Answers
      # [output, exit status].
      def exec_tool command
        __shader_step_output__ command.first, __shader_tool__(command)
      end

      def __shader_output_path__ path, extension
        path[0, path.length - ".hlsl".length] + extension
      end

      def __shader_assert_path__ path
        segments = path.is_a?(String) ? path.split("/", -1) : []
        safe = path.is_a?(String) && path.end_with?(".hlsl") && !path.start_with?("/") && !path.include?("\\") &&
               !segments.any? { |s| s.empty? || s == "." || s == ".." }
        return if safe
        raise "* ERROR - Failed to compile =#{path}=. A shader must be an .hlsl file inside the game folder, " \
              "named by a relative path without \".\" or \"..\" segments.\n"
      end

      # The line of the shader's Input declaration, for messages ("path:line" or the path).
      def __shader_input_location__ path
        text = @ffi_file.read(path).to_s
        text.split("\n").each_with_index { |line, i| return "#{path}:#{i + 1}" if line.include?("struct Input") }
        path
      rescue
        path
      end

      # glslangValidator accepts a shader without a main (it only warns): such a shader writes
      # no colour, and its pixels would be undefined.
      def __shader_check_entry_point__ path, output, outputs
        return if outputs.to_i > 0
        note = output.to_s.include?("Entry point not found") ? " (glslangValidator: \"Entry point not found\")" : ""
        raise "* ERROR - Failed to compile =#{path}=. It has no entry point#{note}.\n" \
              "A shader needs a main function that returns the colour:\n" \
              "#+begin_src hlsl\n" \
              "float4 main(Input input) : SV_Target0 {\n" \
              "    return input.color;\n" \
              "}\n" \
              "#+end_src\n"
      end

      # The renderer's vertex stage feeds a colour (COLOR0) and a texture coordinate (TEXCOORD0);
      # every other input the fragment shader reads would be left undefined. The inputs are
      # [location, semantic, vertex-stage name] from the compile.
      def __shader_check_inputs__ path, inputs
        raise "* ERROR: shader_validate failed for #{path}.\n\nThe SPIR-V file could not be read.\n\n" unless inputs
        offenders = inputs.reject { |location, _, name| name && location >= 0 }.map do |location, semantic, _|
          "- the input at location #{location} #{semantic ? "has the semantic #{semantic}" : "has no semantic"}"
        end
        return if offenders.empty?
        raise "* ERROR - Failed to compile =#{path}=. COLOR0 and TEXCOORD0 must both be declared within Input.\n" \
              "** Example declaration of Input:\n" \
              "#+begin_src hlsl\n" \
              "struct Input {\n" \
              "    float4 color : COLOR0;\n" \
              "    float2 uv : TEXCOORD0;\n" \
              "};\n" \
              "#+end_src\n" \
              "** Found in #{__shader_input_location__ path}:\n#{offenders.join("\n")}\n"
      end

      def __shader_check_resources__ path, reflect
        output, status = __shader_step_output__ "spirv-cross", reflect
        raise "* ERROR: shader_validate failed for #{path}.\n\n#{output}\n\n" if status != 0
        reflection = parse_json output
        raise "* ERROR: shader_validate failed for #{path}.\n\n#{output}\n\n" unless reflection.is_a?(Hash)
        images = reflection["separate_images"] || []
        samplers = reflection["separate_samplers"] || []
        offenders = (images + samplers).reject { |r| r["set"] == 2 }
        unless offenders.empty?
          lines = offenders.map { |r| "- #{r["name"]} (#{r["type"]}) is declared with space#{r["set"]} instead of space2" }
          fixes = offenders.map do |r|
            if r["type"] == "sampler"
              "SamplerState #{r["name"]} : register(s#{r["binding"]}, space2);"
            else
              "Texture2D #{r["name"]} : register(t#{r["binding"]}, space2);"
            end
          end
          raise "* ERROR - Failed to compile =#{path}=.\n\nEvery texture and sampler must be declared with space2.\n\n" \
                "#{lines.join("\n")}\n\n** HOW TO FIX - add space2 to every texture and sampler register declaration:\n\n" \
                "#+begin_src hlsl\n#{fixes.join("\n")}\n#+end_src\n"
        end
        if images.length > MAX_SHADER_TEXTURES
          raise "* ERROR - Failed to compile =#{path}=.\n\nIt declares #{images.length} textures; " \
                "at most #{MAX_SHADER_TEXTURES} are supported (the drawn texture and #{MAX_SHADER_TEXTURES - 1} more).\n"
        end
        (reflection["ubos"] || []).each do |ubo|
          # The renderer fills one constant buffer, register(b0); any other would read zeros.
          if ubo["binding"].to_i != 0
            raise "* ERROR - Failed to compile =#{path}=.\n\nThe constant buffer #{ubo["name"]} is declared at " \
                  "register(b#{ubo["binding"]}); the engine fills only register(b0, space3) from the shader's uniforms.\n" \
                  "** HOW TO FIX - declare one constant buffer at register(b0, space3):\n\n" \
                  "#+begin_src hlsl\ncbuffer #{ubo["name"]} : register(b0, space3) { ... };\n#+end_src\n"
          end
          size = ubo["block_size"].to_i
          next if size <= MAX_SHADER_UNIFORM_BLOCK
          raise "* ERROR - Failed to compile =#{path}=.\n\nThe uniform block #{ubo["name"]} is #{size} bytes; " \
                "at most #{MAX_SHADER_UNIFORM_BLOCK} bytes are supported.\n"
        end
      end
    end
  end
end

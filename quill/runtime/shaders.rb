# Game shaders: a game's HLSL fragment shader is compiled by outside tools into the files the
# renderer loads, and the outcome is kept per shader path for the scene builder's shader record.
#
# glslangValidator turns the HLSL into SPIR-V, spirv-cross reflects it (textures and samplers
# must sit in space2) and translates it to GLSL for the OpenGL renderer. The GLSL file lies
# beside the SPIR-V file under the same name with ".glsl"; the renderer finds it from the
# record's SPIR-V path. There are no DXIL or MSL forms on this platform. The tools run in the
# game folder from an argument list, never through a shell, and are stopped when they overrun.
module Loom
  class Runtime
    module Shaders
      # Texture units an OpenGL 3.3 implementation has at least; unit 0 is the drawn texture.
      MAX_SHADER_TEXTURES = 16
      # The smallest uniform block every OpenGL 3.3 implementation accepts, in bytes.
      MAX_SHADER_UNIFORM_BLOCK = 16384
      # The names the renderer's vertex stage gives the colour and texture coordinate.
      SHADER_INPUT_NAMES = { "COLOR0" => "qm_color", "TEXCOORD0" => "qm_uv" }

      def shader_metadata
        @shader_metadata
      end

      def shaders_disabled?
        (@console && @console.visible?) || !!@paused
      end

      def compile_shader path
        at = Kernel.global_tick_count == -1 ? "boot" : Kernel.global_tick_count
        puts "* INFO - Compiling shader #{path} (#{at})"
        @shader_metadata[path] = { compilation_succeeded: false }
        __shader_assert_path__ path
        unless production?
          output, status = exec_glslang path
          if status != 0
            raise "\n* ERROR: glslangValidator execution failed for #{path} SPIRV.\n\n#{output}\n\n"
          end
          renames = __shader_check_inputs__ path
          __shader_check_resources__ path
          output, status = exec_spirv_cross_glsl path, renames
          if status != 0
            raise "\n* ERROR: spirv-cross execution failed for #{path} GLSL.\n\n#{output}\n\n"
          end
        end
        @shader_metadata[path] = {
          compilation_succeeded: true,
          spv_path: __shader_output_path__(path, ".spv"),
          glsl_path: __shader_output_path__(path, ".glsl"),
          msl_path: nil,
          dxil_path: nil,
          compiled_global_at: Kernel.global_tick_count
        }
        nil
      end

      def exec_glslang path
        exec_tool ["glslangValidator", "-D", "-V", "-S", "frag", "-e", "main", "-fhlsl_functionality1",
                   "-o", __shader_output_path__(path, ".spv"), path]
      end

      def exec_spirv_cross hlsl_file
        exec_tool ["spirv-cross", __shader_output_path__(hlsl_file, ".spv"), "--reflect"]
      end

      def exec_spirv_cross_glsl hlsl_file, renames
        command = ["spirv-cross", __shader_output_path__(hlsl_file, ".spv"), "--version", "330", "--no-es",
                   "--combined-samplers-inherit-bindings"]
        renames.each { |location, name| command.concat ["--rename-interface-variable", "in", location.to_s, name] }
        exec_tool command.concat(["--output", __shader_output_path__(hlsl_file, ".glsl")])
      end

      # Runs an outside tool (an Array: the program, then its arguments) in the game folder with
      # its standard error merged into its output. Answers [output, exit status].
      def exec_tool command
        output, status, error = __shader_tool__ command
        return [output, status] unless error
        tool = command.first
        text = "* ERROR: Unable to run #{tool}: #{error}."
        text += "\nInstall Debian's glslang-tools and spirv-cross packages." if status == 127
        [output.empty? ? text : "#{output}\n#{text}", status == 0 ? 1 : status]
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

      # The renderer's vertex stage feeds a colour (COLOR0) and a texture coordinate (TEXCOORD0);
      # every other input the fragment shader reads would be left undefined. Answers the
      # location => name renames for the GLSL translation.
      def __shader_check_inputs__ path
        inputs = __shader_inputs__ __shader_output_path__(path, ".spv")
        raise "* ERROR: shader_validate failed for #{path}.\n\nThe SPIR-V file could not be read.\n\n" unless inputs
        renames = {}
        offenders = []
        inputs.each do |location, semantic|
          name = semantic && SHADER_INPUT_NAMES[semantic.upcase.end_with?("0") ? semantic.upcase : "#{semantic.upcase}0"]
          if name && location >= 0
            renames[location] = name
          else
            offenders << "- the input at location #{location} #{semantic ? "has the semantic #{semantic}" : "has no semantic"}"
          end
        end
        return renames if offenders.empty?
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

      def __shader_check_resources__ path
        output, status = exec_spirv_cross path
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
          size = ubo["block_size"].to_i
          next if size <= MAX_SHADER_UNIFORM_BLOCK
          raise "* ERROR - Failed to compile =#{path}=.\n\nThe uniform block #{ubo["name"]} is #{size} bytes; " \
                "at most #{MAX_SHADER_UNIFORM_BLOCK} bytes are supported.\n"
        end
      end
    end
  end
end

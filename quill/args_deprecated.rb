# Names that args used to answer.
module Loom
  module ArgsDeprecated
    def quill
      raise "* ERROR:\nArgs#quill has been deprecated use Args#loom instead (just rename args.quill to args.loom and you should be good to go).\n\n"
    end

    def game
      raise "* ERROR:\nArgs#game has been deprecated use Args#state instead (just rename args.game to args.state and you should be good to go).\n\n"
    end
  end
end

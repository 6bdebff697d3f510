# The publishing wizards.
module Loom
  class Wizards
  end
end

module Loom
end

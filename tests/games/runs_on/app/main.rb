# Ticks until it is asked to quit.
def tick args
end

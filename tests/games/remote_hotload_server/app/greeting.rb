$greeting = "hello from the development machine"

-- Where the game server is (run.sh writes its own copy with the echo
-- server's port). startSocket takes a dotted-quad IPv4 address, no name.
return {host = "127.0.0.1", port = 7000}

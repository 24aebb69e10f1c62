"""Reference RTC signalling service (JSON-RPC 2.0 over WebSocket), see README.md."""

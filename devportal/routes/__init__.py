"""Route handlers of the local portal, one module per stand-in server; app.py mounts them."""

"""What the test peers that serve every client in a thread of its own share."""
import socket
import threading


def serve_each(port, serve, *args, backlog=16):
    """Listens on 127.0.0.1:PORT and runs serve(conn, *args) for each client, forever."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(backlog)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,) + args, daemon=True).start()


def hold_until_closed(conn, serve, *args):
    """Runs serve(conn, *args), then reads until the client leaves; a failed
    connection only ends it. The connection is closed either way."""
    try:
        serve(conn, *args)
        while conn.recv(4096):
            pass
    except OSError:
        pass
    finally:
        conn.close()

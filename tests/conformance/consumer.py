# SPDX-License-Identifier: LGPL-2.1-or-later
# The runner's notification consumer: an HTTP server on the runner's own address that keeps
# every Notify the DUT POSTs to it, by the path it was sent to.
import http.server
import threading
import time
import uuid


class Post:
    """One POST that reached the consumer."""

    def __init__(self, path, headers, data):
        self.path = path
        self.headers = headers
        self.data = data


class Consumer:
    """Serves on @host (the address that the DUT sees the runner at, since the DUT sends only
    to its subscribing client's own address) at a port of its own; each subscription gets an
    address of its own, so that a Notify sent elsewhere is told apart."""

    # The most a Notify may hold; a longer one is refused and counted.
    MAX_BYTES = 1 << 20

    def __init__(self, host):
        self.host = host
        self.posts = []
        # The paths of the addresses handed out.
        self.paths = set()
        self.refused = 0
        self.changed = threading.Condition()
        consumer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = 'HTTP/1.1'

            def do_POST(self):
                length = self.headers.get('Content-Length')
                if length is None or not length.isdigit() or int(length) > Consumer.MAX_BYTES:
                    with consumer.changed:
                        consumer.refused += 1
                    self.send_response(411 if length is None else 413)
                    self.send_header('Content-Length', '0')
                    self.send_header('Connection', 'close')
                    self.end_headers()
                    return
                data = self.rfile.read(int(length))
                # A one-way operation: answered with no envelope.
                self.send_response(202)
                self.send_header('Content-Length', '0')
                self.end_headers()
                with consumer.changed:
                    consumer.posts.append(Post(self.path, dict(self.headers.items()), data))
                    consumer.changed.notify_all()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def address(self):
        """A new consumer address: its path names the subscription it is given to."""
        host = '[%s]' % self.host if ':' in self.host else self.host
        path = '/onvif_notify_server/%s' % uuid.uuid4().hex
        self.paths.add(path)
        return 'http://%s:%d%s' % (host, self.port, path)

    def wait(self, start, timeout):
        """The posts after the first @start, once there is one or @timeout seconds have passed."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while len(self.posts) <= start:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.changed.wait(left)
            return self.posts[start:]

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

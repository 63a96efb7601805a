#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A webhook receiver for the delivery tests.

  webhook_receiver.py PORT OUT [CERT KEY]

Takes POSTs on 127.0.0.1:PORT. Each accepted document (JSON, as Python's
json module reads it) adds a line
"id|sequence|severity|time|time_stamp|probe|message" to OUT; a body that is not JSON or not sent as application/json is refused
with 400. A message containing "refuse-me" gets 422, one containing
"busy-once" gets 503 the first time it comes. Every request, whatever its
answer, adds "STATUS id message" to OUT.requests. With CERT and KEY it speaks
HTTPS.
"""
import http.server
import json
import ssl
import sys

port, out = int(sys.argv[1]), sys.argv[2]
seen = set()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        status, message, alarm_id = 200, '', ''
        try:
            if not self.headers.get('Content-Type', '').startswith('application/json'):
                raise ValueError('not JSON')
            doc = json.loads(body.decode('utf-8'))
            message, alarm_id = doc['message'], doc['id']
            if 'refuse-me' in message:
                status = 422
            elif 'busy-once' in message and message not in seen:
                seen.add(message)
                status = 503
        except (ValueError, KeyError, UnicodeDecodeError):
            status = 400
        if status == 200:
            with open(out, 'a', encoding='utf-8') as f:
                f.write('%s|%d|%d|%s|%d|%s|%s\n' % (alarm_id, doc['sequence'], doc['severity'], doc['time'],
                                                    doc['time_stamp'], doc['probe'], message))
        with open(out + '.requests', 'a', encoding='utf-8') as f:
            f.write('%d %s %s\n' % (status, alarm_id, message))
        self.send_response(status)
        self.send_header('Content-Length', '0')
        self.end_headers()

    def log_message(self, *args):
        pass


http.server.HTTPServer.allow_reuse_address = True
server = http.server.HTTPServer(('127.0.0.1', port), Handler)
if len(sys.argv) > 4:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print('ready', flush=True)
server.serve_forever()

#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""An SMTP receiver for the delivery tests (aiosmtpd).

  smtp_receiver.py PORT CERT KEY OUT USER PASSWORD [plain]

Listens on 127.0.0.1:PORT and requires STARTTLS (CERT, KEY) and AUTH as
USER with PASSWORD before it takes mail; with "plain" it offers no TLS and
takes AUTH without it. Each message taken adds one line to OUT, tab-separated:
sender, recipients (comma-separated), TLS (1/0), the decoded Subject, the
body's first line, the header names (comma-separated).
"""
import email
import email.policy
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, cert, key, out, user, password = sys.argv[1:7]
plain = len(sys.argv) > 7 and sys.argv[7] == 'plain'


class Handler:
    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        body = msg.get_content().split('\n')[0]
        fields = [envelope.mail_from, ','.join(envelope.rcpt_tos), '1' if session.ssl else '0',
                  str(msg['Subject']), body, ','.join(msg.keys())]
        with open(out, 'a', encoding='utf-8') as f:
            f.write('\t'.join(fields) + '\n')
        return '250 OK'


def check(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == user.encode() and \
        auth_data.password == password.encode()
    # handled=False: aiosmtpd answers a refusal with its 535 itself.
    return AuthResult(success=ok, handled=False)


context = None
if not plain:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
controller = Controller(Handler(), hostname='127.0.0.1', port=int(port), tls_context=context,
                        require_starttls=not plain, authenticator=check, auth_required=True,
                        auth_require_tls=not plain)
controller.start()
print('ready', flush=True)
done = threading.Event()
signal.signal(signal.SIGTERM, lambda *a: done.set())
done.wait()
controller.stop()

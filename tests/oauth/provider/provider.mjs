// The OpenID provider that the OAuth tests sign in at: oidc-provider on
// 127.0.0.1 alone, at a port the kernel picks, with everything a test run
// needs and nothing else.
//
//   node provider.mjs
//
// Prints "<port>\n" on standard output once it accepts connections (and
// nothing else there): the issuer is then http://127.0.0.1:<port>. Its log,
// one line a request (method, path without the query, status) and the
// provider's errors by name, goes to standard error and never holds a
// token, a code or a secret.
//
// Environment:
//   VANTREL_TEST_OIDC_CLIENT_ID           the public native client (default "vantrel")
//   VANTREL_TEST_OIDC_INTROSPECTION_SECRET  the secret of the confidential client
//                                         "dovecot", which alone may introspect (required)
//   VANTREL_TEST_OIDC_ACCESS_TOKEN_TTL    the access token's lifetime in seconds (default 3600)
//
// The native client (RFC 8252): no client authentication, the loopback
// redirect http://127.0.0.1/ at any port (section 7.3), the authorization
// code grant with PKCE required and S256 alone (RFC 7636), refresh tokens
// for every grant, a new one on every use and the old one dead from then
// on (RFC 6749 section 6; RFC 9700 section 4.14.2). Token introspection
// (RFC 7662) for "dovecot" by HTTP Basic authentication, revocation (RFC
// 7009) for the client that holds the token; revoking a refresh token ends
// its whole grant, so the access tokens issued under it die too.
//
// The login is a test's: GET /interaction/<uid> is a small form with the
// account name, and its POST signs that account in and grants what the
// client asked for, both in one step. Every account name is an account
// whose "sub" is that name.

import { generateKeyPairSync, randomBytes } from 'node:crypto';
import http from 'node:http';
import process from 'node:process';

import Provider from 'oidc-provider';

const clientId = process.env.VANTREL_TEST_OIDC_CLIENT_ID || 'vantrel';
const introspectionSecret = process.env.VANTREL_TEST_OIDC_INTROSPECTION_SECRET;
const accessTokenTtl = Number(process.env.VANTREL_TEST_OIDC_ACCESS_TOKEN_TTL || '3600');
if (!introspectionSecret) {
  process.stderr.write('provider: VANTREL_TEST_OIDC_INTROSPECTION_SECRET is not set\n');
  process.exit(2);
}
if (!Number.isInteger(accessTokenTtl) || accessTokenTtl < 1) {
  process.stderr.write('provider: VANTREL_TEST_OIDC_ACCESS_TOKEN_TTL takes a whole number of seconds\n');
  process.exit(2);
}

// The ID token's signing key, made for this run.
const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
const signingKey = { ...privateKey.export({ format: 'jwk' }), kid: 'run', alg: 'RS256', use: 'sig' };

const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

function configuration() {
  return {
    clients: [
      {
        client_id: clientId,
        application_type: 'native',
        token_endpoint_auth_method: 'none',
        redirect_uris: ['http://127.0.0.1/'],
        grant_types: ['authorization_code', 'refresh_token'],
        response_types: ['code'],
      },
      {
        client_id: 'dovecot',
        client_secret: introspectionSecret,
        token_endpoint_auth_method: 'client_secret_basic',
        grant_types: [],
        response_types: [],
        redirect_uris: [],
      },
    ],
    jwks: { keys: [signingKey] },
    cookies: { keys: [randomBytes(32).toString('base64url')] },
    findAccount: async (ctx, id) => ({ accountId: id, claims: async () => ({ sub: id }) }),
    features: {
      devInteractions: { enabled: false },
      introspection: {
        enabled: true,
        allowedPolicy: async (ctx, client) => client.clientId === 'dovecot',
      },
      revocation: { enabled: true },
    },
    // The authorization code alone: no implicit or hybrid flow.
    responseTypes: ['code'],
    pkce: { methods: ['S256'], required: () => true },
    // Every grant of the native client gets a refresh token, whatever its
    // scope (without this only offline_access would).
    issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
    rotateRefreshToken: () => true,
    ttl: {
      AccessToken: accessTokenTtl,
      AuthorizationCode: 60,
      IdToken: 3600,
      Interaction: 600,
      Session: 3600,
      Grant: 86400,
      RefreshToken: 86400,
    },
    interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
    renderError: async (ctx, out) => {
      ctx.type = 'html';
      ctx.body = `<!DOCTYPE html><title>Error</title><p>${escapeHtml(out.error)}</p>`;
    },
  };
}

function loginPage(uid) {
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Sign in</title></head>
<body>
<form method="post" action="/interaction/${escapeHtml(uid)}">
<input type="text" name="login" value="alice">
<button type="submit">Sign in</button>
</form>
</body></html>
`;
}

// The login form's POST body: application/x-www-form-urlencoded, small.
function readForm(req) {
  return new Promise((resolve, reject) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => {
      body += chunk;
      if (body.length > 4096) reject(new Error('form too large'));
    });
    req.on('end', () => resolve(new URLSearchParams(body)));
    req.on('error', reject);
  });
}

async function interaction(provider, req, res, uid) {
  const details = await provider.interactionDetails(req, res);
  if (details.uid !== uid) throw new Error('interaction mismatch');
  if (req.method === 'GET') {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(loginPage(uid));
    return;
  }
  if (req.method !== 'POST') {
    res.writeHead(405).end();
    return;
  }
  const accountId = (await readForm(req)).get('login');
  if (!accountId) {
    res.writeHead(400).end();
    return;
  }
  const { params } = details;
  const grant = new provider.Grant({ accountId, clientId: params.client_id });
  if (params.scope) grant.addOIDCScope(params.scope);
  const grantId = await grant.save();
  await provider.interactionFinished(req, res, { login: { accountId }, consent: { grantId } },
    { mergeWithLastSubmission: false });
}

const server = http.createServer();
server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  const provider = new Provider(`http://127.0.0.1:${port}`, configuration());
  for (const event of ['server_error', 'authorization.error', 'grant.error', 'introspection.error',
    'revocation.error', 'interaction.error']) {
    // The error's name and message only: never the request or the token.
    provider.on(event, (ctx, error) => process.stderr.write(`provider: ${event}: ${error.name}: ${error.message}\n`));
  }
  const callback = provider.callback();
  server.on('request', (req, res) => {
    const path = (req.url || '').split('?')[0];
    res.on('finish', () => process.stderr.write(`provider: ${req.method} ${path} ${res.statusCode}\n`));
    const match = /^\/interaction\/([A-Za-z0-9_-]+)$/.exec(path);
    if (match) {
      interaction(provider, req, res, match[1]).catch((error) => {
        process.stderr.write(`provider: interaction: ${error.name}: ${error.message}\n`);
        if (!res.headersSent) res.writeHead(400);
        res.end();
      });
      return;
    }
    callback(req, res);
  });
  process.stdout.write(`${port}\n`);
});
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, () => {
    server.closeAllConnections?.();
    server.close(() => process.exit(0));
  });
}

Placeholder for a Snowflake private key file (PKCS#8, PEM). Replace this
text with a real key to use the example against a real server; the sandbox
never looks at the content.

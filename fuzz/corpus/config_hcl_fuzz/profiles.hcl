# comment
default {
  api_key = "k3y" // note
  host = "https://zelvan.example"
  ignore_tls = true
}
team "EU" { port = 8443 }
/* block
comment */ list = [1, "two",
  3.5,]
prod = {
  host = "prod.example",
  nested = { a = null }
}

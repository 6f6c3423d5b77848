/*
 * Parses one template source into named trees in Parsed::trees with a recursive-descent Parser.
 * The Parser pulls tokens from the Lexer through a small window it can rewind, and descends from
 * textOrAction through action, the control parsers, pipeline, command and operand down to term,
 * allocating nodes with Parsed::make. Each tree keeps its own TreeState (declared variables, range
 * depth, line of the open action); define and block swap in a fresh one for their body and restore
 * it afterwards. Only the first error is kept, and every reporter returns Failed, so each level
 * returns false or null and the whole parse unwinds.
 */
#include "formats/template_parse.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "base/strings.h"
#include "formats/template_funcs.h"
#include "formats/template_lex.h"
#include "formats/template_text.h"

namespace zelvan::formats::tmpl {

// Writes the call back as source, with the name quoted and the pipeline only when there is one.
void TemplateNode::writeTo(std::string& out) const {
  out += "{{template ";
  out += quote(name);
  if (pipe != nullptr) {
    out += ' ';
    pipe->writeTo(out);
  }
  out += "}}";
}

// A null node, a list whose children are all empty, or text made only of space and \t through \r
// (tab, newline, vertical tab, form feed, carriage return) counts as empty; any other node kind
// does not. add relies on this, so a blank redefinition does not clash with a real one.
bool isEmptyTree(const Node* n) {
  if (n == nullptr) return true;
  switch (n->type) {
    case NodeType::List:
      return std::all_of(static_cast<const ListNode*>(n)->nodes.begin(), static_cast<const ListNode*>(n)->nodes.end(),
                         [](const Node* c) { return isEmptyTree(c); });
    case NodeType::Text:
      return std::all_of(static_cast<const TextNode*>(n)->text.begin(), static_cast<const TextNode*>(n)->text.end(),
                         [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
    default:
      return false;
  }
}

namespace {

using T = ItemType;

// A variable with fields, such as "$x.a", becomes {"$x", "a"}; the first element keeps its "$".
std::vector<std::string> splitDots(std::string_view s) {
  const std::vector<std::string_view> parts = split(s, '.');
  return {parts.begin(), parts.end()};
}

bool containsAny(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

// What the parser's error reporters return: false or a null pointer, to fit
// the function that reports.
struct Failed {
  // One return type serves both kinds of caller: `return errorf(...)` yields false in a function
  // returning bool and nullptr in one returning any pointer.
  operator bool() const { return false; }  // NOLINT(google-explicit-constructor)
  template <class P>
  operator P*() const {  // NOLINT(google-explicit-constructor)
    return nullptr;
  }
};

class Parser {
 public:
  Parser(Parsed& parsed, Lexer& lexer) : p_(parsed), lexer_(lexer) {}

  // st_ is reset so a reused parser starts with only "$" declared. failed_ is checked again after
  // add, because add itself fails on a second non-empty definition of the same name.
  Status run() {
    st_ = TreeState{};
    ListNode* root = parseTop();
    if (!failed_) add(p_.name, root);
    if (failed_) return Error::msg(err_);
    return Ok();
  }

 private:
  // What each named tree keeps for itself while it is parsed.
  struct TreeState {
    // "$" is always declared. Declarations append here, and parseControl truncates the list when
    // its control ends, which gives variables block scope.
    std::vector<std::string> vars{"$"};
    // Number of enclosing range bodies; break and continue are accepted only while it is above
    // zero.
    int rangeDepth = 0;
    // Line of the "{{" of the action being parsed, or 0 between actions; unexpected cites it when
    // a lexer error shows up on a later line.
    int actionLine = 0;
  };

  struct Control {
    PipeNode* pipe = nullptr;
    ListNode* list = nullptr;
    ListNode* elseList = nullptr;
  };

  // ---- Tokens ----

  // Tokens come from the lexer into a window; the parser looks back at most
  // a few tokens, so older ones are dropped.
  Item next() {
    while (idx_ >= base_ + window_.size()) window_.push_back(lexer_.next());
    // Keeps only kKeep tokens behind idx_, so no mark or backup may rewind further than that.
    while (idx_ > base_ + kKeep) {
      window_.pop_front();
      ++base_;
    }
    const Item& it = window_[idx_ - base_];
    // line_ moves only when a token is read for the first time, so backing up and re-reading an
    // older token does not move the reported line backwards.
    if (idx_ >= read_) {
      read_ = idx_ + 1;
      line_ = it.line;  // errors name the line of the newest token
    }
    ++idx_;
    return it;
  }
  // Rewinds one token; peek is next followed by backup.
  void backup() { --idx_; }
  Item peek() {
    Item it = next();
    backup();
    return it;
  }
  Item nextNonSpace() {
    for (;;) {
      Item it = next();
      if (it.type != T::Space) return it;
    }
  }
  Item peekNonSpace() {
    Item it = nextNonSpace();
    backup();
    return it;
  }

  // ---- Errors ----

  Failed errorf(const std::string& message) {
    // Later errors are ignored, so the message describes the first problem rather than the cascade
    // it causes.
    if (!failed_) {
      failed_ = true;
      err_ = "template: " + p_.name + ":" + std::to_string(line_) + ": " + message;
    }
    return {};
  }

  Failed unexpected(const Item& tok, std::string_view context) {
    // A lexer error token carries its message as its text.
    if (tok.type == T::Error) {
      std::string extra;
      if (st_.actionLine != 0 && st_.actionLine != tok.line) {
        extra = " in action started at " + p_.name + ":" + std::to_string(st_.actionLine);
        constexpr std::string_view kInAction = " in action";
        std::string_view msg = tok.text;
        if (msg.size() >= 7 && msg.substr(msg.size() - 7) == " action") extra.erase(0, kInAction.size());
      }
      return errorf(std::string(tok.text) + extra);
    }
    return errorf("unexpected " + describe(tok) + " in " + std::string(context));
  }

  // Skips spaces and stores the token in tok whatever its type, so the caller can use its
  // position.
  bool expect(ItemType expected, std::string_view context, Item& tok) {
    tok = nextNonSpace();
    if (tok.type != expected) return unexpected(tok, context);
    return true;
  }

  bool expectOneOf(ItemType a, ItemType b, std::string_view context, Item& tok) {
    tok = nextNonSpace();
    if (tok.type != a && tok.type != b) return unexpected(tok, context);
    return true;
  }

  // Guards recursion depth. The caller must decrement depth_ on success; failure paths leave it
  // raised because the parse is abandoned anyway.
  bool enter(const char* what) {
    if (depth_ >= kMaxParseDepth) {
      errorf(what);
      return false;
    }
    ++depth_;
    return true;
  }

  // ---- Trees ----

  template <class N, class... Args>
  N* make(Args&&... args) {
    return p_.make<N>(std::forward<Args>(args)...);
  }

  void add(const std::string& name, ListNode* root) {
    auto it = p_.trees.find(name);
    // A name may be filled when it is unused or its current tree is empty. A new empty tree next
    // to a non-empty one is silently ignored, and only two non-empty trees conflict.
    if (it == p_.trees.end() || isEmptyTree(it->second.root)) {
      p_.trees[name] = Tree{name, root};
      return;
    }
    if (!isEmptyTree(root)) errorf("template: multiple definition of template " + quote(name));
  }

  ListNode* parseTop() {
    auto* root = make<ListNode>(peek().pos);
    while (peek().type != T::Eof) {
      if (peek().type == T::LeftDelim) {
        // If the action turns out not to be a define, the parser rewinds past "{{", any spaces and
        // the keyword so textOrAction re-reads it whole.
        size_t mark = idx_;
        next();
        if (nextNonSpace().type == T::Define) {
          if (!parseDefinition()) return nullptr;
          continue;
        }
        idx_ = mark;
      }
      Node* n = textOrAction();
      if (failed_) return nullptr;
      // An {{end}} or {{else}} here has no control to close.
      if (n->type == NodeType::End || n->type == NodeType::Else) return errorf("unexpected " + n->str());
      root->nodes.push_back(n);
    }
    return root;
  }

  // {{define "name"}} ... {{end}}: a tree of its own.
  bool parseDefinition() {
    constexpr std::string_view kContext = "define clause";
    // The defined tree gets fresh state: no variables but "$", no range around it, no open action.
    // The caller's state is restored once the body is done.
    TreeState saved = std::exchange(st_, TreeState{});
    Item nameTok{};
    if (!expectOneOf(T::String, T::RawString, kContext, nameTok)) return false;
    auto name = unquote(nameTok.text);
    if (!name) return errorf("invalid syntax");
    Item delim{};
    if (!expect(T::RightDelim, kContext, delim)) return false;
    auto [root, end] = itemList();
    if (failed_) return false;
    // An {{else}} cannot end a define body.
    if (end->type != NodeType::End) return errorf("unexpected " + end->str() + " in " + std::string(kContext));
    add(*name, root);
    st_ = std::move(saved);
    return !failed_;
  }

  // Nodes up to an {{end}} or {{else}}, which is returned as the second.
  std::pair<ListNode*, Node*> itemList() {
    auto* list = make<ListNode>(peekNonSpace().pos);
    // Reaching EOF before an {{end}} or {{else}} is an error.
    while (peekNonSpace().type != T::Eof) {
      Node* n = textOrAction();
      if (failed_) return {};
      if (n->type == NodeType::End || n->type == NodeType::Else) return {list, n};
      list->nodes.push_back(n);
    }
    errorf("unexpected EOF");
    return {};
  }

  Node* textOrAction() {
    Item tok = nextNonSpace();
    switch (tok.type) {
      case T::Text:
        return make<TextNode>(tok.pos, tok.text);
      case T::LeftDelim: {
        // Records the line where this action opened so errors raised inside it can mention it.
        st_.actionLine = tok.line;
        Node* n = action();
        st_.actionLine = 0;
        return n;
      }
      default:
        return unexpected(tok, "input");
    }
  }

  Node* action() {
    Item tok = nextNonSpace();
    switch (tok.type) {
      case T::Block:
        return blockControl();
      case T::Break:
        return loopControl(tok.pos, true);
      case T::Continue:
        return loopControl(tok.pos, false);
      case T::Else:
        return elseControl();
      case T::End: {
        Item end{};
        if (!expect(T::RightDelim, "end", end)) return nullptr;
        return make<EndNode>(end.pos);
      }
      case T::If:
        return branchControl(NodeType::If);
      case T::Range:
        return branchControl(NodeType::Range);
      case T::Template:
        return templateControl();
      case T::With:
        return branchControl(NodeType::With);
      default:
        break;
    }
    // No keyword: the token is put back, and the action is a plain pipeline closed by "}}".
    backup();
    size_t pos = peek().pos;
    PipeNode* pipe = pipeline("command", T::RightDelim);
    if (pipe == nullptr) return nullptr;
    return make<ActionNode>(pos, pipe);
  }

  bool parseControl(std::string_view context, Control& c) {
    if (!enter("max nesting depth exceeded")) return false;
    // Variables declared in the control's pipeline or bodies are dropped by the resize at the end.
    size_t varMark = st_.vars.size();
    c.pipe = pipeline(context, T::RightDelim);
    if (c.pipe == nullptr) return false;
    // rangeDepth rises only around the main body, so a break in a range's else list needs another
    // enclosing range.
    if (context == "range") ++st_.rangeDepth;
    auto [list, next] = itemList();
    if (failed_) return false;
    if (context == "range") --st_.rangeDepth;
    c.list = list;
    if (next->type == NodeType::Else) {
      // "{{else if ...}}" is "{{else}}{{if ...}}...{{end}}" whose {{end}} is
      // shared with the enclosing if; the same for with.
      if (context == "if" && peek().type == T::If) {
        // Consumes the if; the nested branchControl then takes the {{end}} that also closes this
        // control.
        this->next();
        c.elseList = make<ListNode>(next->pos);
        Node* inner = branchControl(NodeType::If);
        if (inner == nullptr) return false;
        c.elseList->nodes.push_back(inner);
      } else if (context == "with" && peek().type == T::With) {
        this->next();
        c.elseList = make<ListNode>(next->pos);
        Node* inner = branchControl(NodeType::With);
        if (inner == nullptr) return false;
        c.elseList->nodes.push_back(inner);
      } else {
        auto [elseList, end] = itemList();
        if (failed_) return false;
        // A second {{else}} in a row is rejected here.
        if (end->type != NodeType::End) return errorf("expected end; found " + end->str());
        c.elseList = elseList;
      }
    }
    st_.vars.resize(varMark);
    --depth_;
    return true;
  }

  Node* branchControl(NodeType type) {
    const char* context = type == NodeType::If ? "if" : type == NodeType::Range ? "range" : "with";
    Control c;
    if (!parseControl(context, c)) return nullptr;
    // The node takes its position from the pipeline, not from the keyword.
    return make<BranchNode>(type, c.pipe->pos, c.pipe, c.list, c.elseList);
  }

  Node* elseControl() {
    Item pk = peekNonSpace();
    // For "else if" and "else with" only an ElseNode is returned, leaving the keyword and the rest
    // of the action to parseControl.
    if (pk.type == T::If || pk.type == T::With) return make<ElseNode>(pk.pos);
    Item tok{};
    if (!expect(T::RightDelim, "else", tok)) return nullptr;
    return make<ElseNode>(tok.pos);
  }

  Node* loopControl(size_t pos, bool isBreak) {
    const char* word = isBreak ? "{{break}}" : "{{continue}}";
    Item tok = nextNonSpace();
    if (tok.type != T::RightDelim) return unexpected(tok, word);
    // The syntax is checked before the range requirement, so "{{break x}}" reports the stray
    // token.
    if (st_.rangeDepth == 0) return errorf(std::string(word) + " outside {{range}}");
    if (isBreak) return make<BreakNode>(pos);
    return make<ContinueNode>(pos);
  }

  bool templateName(const Item& tok, std::string_view context, std::string& name) {
    // A template name must be a quoted or raw string literal; other tokens, including identifiers,
    // are rejected.
    if (tok.type != T::String && tok.type != T::RawString) return unexpected(tok, context);
    auto s = unquote(tok.text);
    if (!s) return errorf("invalid syntax");
    name = std::move(*s);
    return true;
  }

  Node* templateControl() {
    constexpr std::string_view kContext = "template clause";
    Item tok = nextNonSpace();
    std::string name;
    if (!templateName(tok, kContext, name)) return nullptr;
    PipeNode* pipe = nullptr;
    // The pipeline is optional: if the next token is not "}}", it is put back (the spaces before
    // it stay consumed) and parsed as a pipeline.
    if (nextNonSpace().type != T::RightDelim) {
      backup();
      pipe = pipeline(kContext, T::RightDelim);
      if (pipe == nullptr) return nullptr;
    }
    return make<TemplateNode>(tok.pos, std::move(name), pipe);
  }

  // {{block "name" pipeline}} ... {{end}}: defines the template and calls it.
  Node* blockControl() {
    constexpr std::string_view kContext = "block clause";
    Item tok = nextNonSpace();
    std::string name;
    if (!templateName(tok, kContext, name)) return nullptr;
    // Unlike {{template}}, a block requires a pipeline.
    PipeNode* pipe = pipeline(kContext, T::RightDelim);
    if (pipe == nullptr) return nullptr;
    if (!enter("max nesting depth exceeded")) return nullptr;
    // The block body is a tree of its own, so it starts with fresh variables and no range around
    // it.
    TreeState saved = std::exchange(st_, TreeState{});
    auto [root, end] = itemList();
    if (failed_) return nullptr;
    if (end->type != NodeType::End) return errorf("unexpected " + end->str() + " in " + std::string(kContext));
    add(name, root);
    if (failed_) return nullptr;
    st_ = std::move(saved);
    --depth_;
    return make<TemplateNode>(tok.pos, std::move(name), pipe);
  }

  // ---- Pipelines ----

  PipeNode* pipeline(std::string_view context, ItemType end) {
    auto* pipe = make<PipeNode>(peekNonSpace().pos);
  // Jumped back to from the comma case so that range can declare a second variable.
  decls:
    if (peekNonSpace().type == T::Variable) {
      // If the variable is followed by neither := nor = nor a comma, the parser rewinds to it and
      // it is parsed as an operand.
      size_t mark = idx_;
      Item v = next();
      Item after = peekNonSpace();
      if (after.type == T::Assign || after.type == T::Declare) {
        // isAssign tells "=" (assign to an existing variable) from ":=" (declare). The name is
        // pushed onto vars in both cases.
        pipe->isAssign = after.type == T::Assign;
        nextNonSpace();
        pipe->decl.push_back(make<VariableNode>(v.pos, splitDots(v.text)));
        st_.vars.emplace_back(v.text);
      } else if (after.type == T::Char && after.text == ",") {
        nextNonSpace();
        pipe->decl.push_back(make<VariableNode>(v.pos, splitDots(v.text)));
        st_.vars.emplace_back(v.text);
        if (context == "range" && pipe->decl.size() < 2) {
          ItemType t = peekNonSpace().type;
          if (t == T::Variable || t == T::RightDelim || t == T::RightParen) goto decls;
          return errorf("range can only initialize variables");
        }
        // A comma outside range, or after range's second variable, ends here.
        return errorf("too many declarations in " + std::string(context));
      } else {
        idx_ = mark;
      }
    }
    for (;;) {
      Item tok = nextNonSpace();
      if (tok.type == end) {
        if (!checkPipeline(pipe, context)) return nullptr;
        return pipe;
      }
      switch (tok.type) {
        case T::Bool:
        case T::CharConstant:
        case T::Complex:
        case T::Dot:
        case T::Field:
        case T::Identifier:
        case T::Number:
        case T::Nil:
        case T::RawString:
        case T::String:
        case T::Variable:
        // The starting token is put back so command and term read it again.
        case T::LeftParen: {
          backup();
          CommandNode* cmd = command();
          if (cmd == nullptr) return nullptr;
          pipe->cmds.push_back(cmd);
          break;
        }
        default:
          return unexpected(tok, context);
      }
    }
  }

  bool checkPipeline(const PipeNode* pipe, std::string_view context) {
    // A pipeline with no command, such as "{{}}" or "()", is an error.
    if (pipe->cmds.empty()) return errorf("missing value for " + std::string(context));
    // Only the first command may start with a value that is not executable.
    for (size_t i = 1; i < pipe->cmds.size(); ++i) {
      switch (pipe->cmds[i]->args[0]->type) {
        case NodeType::Bool:
        case NodeType::Dot:
        case NodeType::Nil:
        case NodeType::Number:
        case NodeType::String:
          // Stages are numbered from 1, so the second command is stage 2.
          return errorf("non executable command in pipeline stage " + std::to_string(i + 1));
        default:
          break;
      }
    }
    return true;
  }

  CommandNode* command() {
    auto* cmd = make<CommandNode>(peekNonSpace().pos);
    for (;;) {
      // Skips spaces so operand starts on a real token.
      peekNonSpace();
      Node* op = operand();
      if (failed_) return nullptr;
      // operand returns null without an error when the token cannot start a term; the token is
      // then judged below.
      if (op != nullptr) cmd->args.push_back(op);
      Item tok = next();
      // A space separates arguments, so another operand follows.
      if (tok.type == T::Space) continue;
      // The closing delimiter or parenthesis is left for pipeline to end on, while "|" is consumed
      // and ends only this command.
      if (tok.type == T::RightDelim || tok.type == T::RightParen) {
        backup();
      } else if (tok.type != T::Pipe) {
        return unexpected(tok, "operand");
      }
      break;
    }
    if (cmd->args.empty()) return errorf("empty command");
    return cmd;
  }

  Node* operand() {
    Node* node = term();
    if (node == nullptr) return nullptr;
    // Field tokens directly after a term extend it into a chain.
    if (peek().type != T::Field) return node;
    auto* chain = make<ChainNode>(peek().pos, node);
    while (peek().type == T::Field) chain->field.emplace_back(next().text.substr(1));
    switch (node->type) {
      // A field or variable absorbs the extra fields: ".a.b" becomes a FieldNode {"a", "b"}, and
      // "$x.y" a VariableNode {"$x", "y"}.
      case NodeType::Field: {
        std::vector<std::string> ident = static_cast<FieldNode*>(node)->ident;
        ident.insert(ident.end(), chain->field.begin(), chain->field.end());
        return make<FieldNode>(chain->pos, std::move(ident));
      }
      case NodeType::Variable: {
        std::vector<std::string> ident = static_cast<VariableNode*>(node)->ident;
        ident.insert(ident.end(), chain->field.begin(), chain->field.end());
        return make<VariableNode>(chain->pos, std::move(ident));
      }
      case NodeType::Bool:
      case NodeType::String:
      case NodeType::Number:
      case NodeType::Nil:
      case NodeType::Dot:
        // Literals, nil and dot cannot take fields.
        return errorf("unexpected . after term " + quote(node->str()));
      default:
        return chain;
    }
  }

  Node* term() {
    Item tok = nextNonSpace();
    switch (tok.type) {
      case T::Identifier: {
        auto* id = make<IdentifierNode>(tok.pos, std::string(tok.text));
        // A function from parsed.funcs takes precedence over a builtin with the same name; a
        // negative builtin index means no builtin was found.
        if (auto it = p_.funcs.find(tok.text); it != p_.funcs.end()) {
          id->func = &it->second;
        } else {
          id->builtin = findBuiltin(tok.text);
          if (id->builtin < 0) return errorf("function " + quote(tok.text) + " not defined");
        }
        return id;
      }
      case T::Dot:
        return make<DotNode>(tok.pos);
      case T::Nil:
        return make<NilNode>(tok.pos);
      case T::Variable:
        return useVar(tok.pos, tok.text);
      case T::Field:
        // The leading "." of the field token is dropped.
        return make<FieldNode>(tok.pos, std::vector<std::string>{std::string(tok.text.substr(1))});
      case T::Bool:
        return make<BoolNode>(tok.pos, tok.text == "true");
      case T::CharConstant:
      case T::Complex:
      case T::Number:
        return number(tok);
      case T::LeftParen: {
        // Parentheses count toward the same depth limit as controls and hold a full pipeline ended
        // by ")".
        if (!enter("max expression depth exceeded")) return nullptr;
        PipeNode* pipe = pipeline("parenthesized pipeline", T::RightParen);
        --depth_;
        return pipe;
      }
      case T::String:
      case T::RawString: {
        auto s = unquote(tok.text);
        if (!s) return errorf("invalid syntax");
        // Both the literal as written and its unquoted value are kept.
        return make<StringNode>(tok.pos, tok.text, std::move(*s));
      }
      default:
        // Not a term: the token is put back and null returned without an error, leaving command to
        // decide.
        backup();
        return nullptr;
    }
  }

  Node* useVar(size_t pos, std::string_view name) {
    auto* v = make<VariableNode>(pos, splitDots(name));
    // Only the first element (the variable name) has to be declared, and only among the names
    // visible in the current tree.
    for (const auto& var : st_.vars)
      if (var == v->ident[0]) return v;
    return errorf("undefined variable " + quote(v->ident[0]));
  }

  Node* number(const Item& tok) {
    std::string_view text = tok.text;
    auto* n = make<NumberNode>(tok.pos, text);
    if (tok.type == T::CharConstant) {
      // text[0] is the opening quote. unquoteChar reads one character, and exactly the closing
      // quote must remain: 'a' gives 97 as int, uint and float.
      auto ch = unquoteChar(text.substr(1), text[0]);
      if (!ch) return errorf("invalid syntax");
      if (ch->tail != "'") return errorf("malformed character constant: " + std::string(text));
      n->isInt = n->isUint = n->isFloat = true;
      n->i64 = ch->value;
      n->u64 = ch->value;
      n->f64 = ch->value;
      n->constant = Value(static_cast<int64_t>(ch->value));
      return n;
    }
    // Complex literals are rejected.
    if (tok.type == T::Complex || text.back() == 'i') {
      return errorf("complex numbers are not supported: " + std::string(text));
    }
    if (auto u = parseUint(text)) {
      n->isUint = true;
      n->u64 = *u;
    }
    if (auto i = parseInt(text)) {
      n->isInt = true;
      n->i64 = *i;
      // "-0" fails parseUint because of its sign but parses as the int 0, so it is marked unsigned
      // too.
      if (*i == 0) {
        n->isUint = true;  // -0
        n->u64 = 0;
      }
    }
    if (n->isInt) {
      n->isFloat = true;
      n->f64 = static_cast<double>(n->i64);
    } else if (n->isUint) {
      n->isFloat = true;
      n->f64 = static_cast<double>(n->u64);
    } else if (auto f = parseFloat(text)) {
      // Parsed as a float but looks like an integer: one too large for int.
      if (!containsAny(text, ".eEpP")) return errorf("integer overflow: " + quote(text));
      n->isFloat = true;
      n->f64 = *f;
    }
    if (!n->isInt && !n->isUint && !n->isFloat) return errorf("illegal number syntax: " + quote(text));
    // Hex digits can include 'e' or 'E', so "0x1E" must not be mistaken for float syntax.
    bool hexInt = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && !containsAny(text, "pP");
    // The constant is a double only when the text is written as a float: "1e3" gives 1000.0 and
    // "0x1E" gives the int 30.
    if (n->isFloat && !hexInt && containsAny(text, ".eEpP")) {
      n->constant = Value(n->f64);
    } else if (n->isInt) {
      n->constant = Value(n->i64);
    }  // else: an unsigned value beyond int; using it fails
    return n;
  }

  // Number of tokens kept behind the current one; it limits how far next lets the parser rewind.
  static constexpr size_t kKeep = 32;

  Parsed& p_;
  Lexer& lexer_;
  std::deque<Item> window_;
  size_t base_ = 0;  // index of window_[0]
  size_t idx_ = 0;   // index of the next token
  size_t read_ = 0;  // tokens read so far
  int line_ = 1;
  TreeState st_;
  // Counts open controls and parentheses across all trees; it is not reset when define or block
  // starts a new tree.
  int depth_ = 0;
  bool failed_ = false;
  std::string err_;
};

}  // namespace

Status parseSource(Parsed& parsed) {
  // The lexer is told, for break and for continue, whether no user function uses that name.
  Lexer lexer(parsed.text, parsed.funcs.find("break") == parsed.funcs.end(),
              parsed.funcs.find("continue") == parsed.funcs.end());
  Parser parser(parsed, lexer);
  return parser.run();
}

}  // namespace zelvan::formats::tmpl

// Parse tree of the template engine. Nodes live in an arena owned by the
// parsed template; they point at each other with plain pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/template.h"
#include "formats/value.h"

namespace zelvan::formats::tmpl {

enum class NodeType {
  Text,
  Action,
  Bool,
  Chain,
  Command,
  Dot,
  Field,
  Identifier,
  If,
  List,
  Nil,
  Number,
  Pipe,
  Range,
  String,
  Template,
  Variable,
  With,
  Break,
  Continue,
  End,
  Else,
};

struct Node {
  Node(NodeType t, size_t p) : type(t), pos(p) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // The node's text as it would be written in a template.
  virtual void writeTo(std::string& out) const = 0;
  [[nodiscard]] std::string str() const {
    std::string s;
    writeTo(s);
    return s;
  }

  NodeType type;
  size_t pos;  // byte offset in the source text
};

struct ListNode : Node {
  explicit ListNode(size_t p) : Node(NodeType::List, p) {}
  void writeTo(std::string& out) const override {
    for (const Node* n : nodes) n->writeTo(out);
  }
  std::vector<Node*> nodes;
};

struct TextNode : Node {
  TextNode(size_t p, std::string_view t) : Node(NodeType::Text, p), text(t) {}
  void writeTo(std::string& out) const override { out += text; }
  std::string_view text;  // into the source text
};

struct VariableNode : Node {
  VariableNode(size_t p, std::vector<std::string> i) : Node(NodeType::Variable, p), ident(std::move(i)) {}
  void writeTo(std::string& out) const override {
    for (size_t i = 0; i < ident.size(); ++i) {
      if (i > 0) out += '.';
      out += ident[i];
    }
  }
  std::vector<std::string> ident;  // "$x", then the fields
};

struct CommandNode;

struct PipeNode : Node {
  explicit PipeNode(size_t p) : Node(NodeType::Pipe, p) {}
  void writeTo(std::string& out) const override;
  bool isAssign = false;
  std::vector<VariableNode*> decl;
  std::vector<CommandNode*> cmds;
};

struct CommandNode : Node {
  explicit CommandNode(size_t p) : Node(NodeType::Command, p) {}
  void writeTo(std::string& out) const override {
    for (size_t i = 0; i < args.size(); ++i) {
      if (i > 0) out += ' ';
      if (args[i]->type == NodeType::Pipe) {
        out += '(';
        args[i]->writeTo(out);
        out += ')';
      } else {
        args[i]->writeTo(out);
      }
    }
  }
  std::vector<Node*> args;
};

inline void PipeNode::writeTo(std::string& out) const {
  if (!decl.empty()) {
    for (size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out += ", ";
      decl[i]->writeTo(out);
    }
    out += isAssign ? " = " : " := ";
  }
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out += " | ";
    cmds[i]->writeTo(out);
  }
}

struct ActionNode : Node {
  ActionNode(size_t p, PipeNode* pp) : Node(NodeType::Action, p), pipe(pp) {}
  void writeTo(std::string& out) const override {
    out += "{{";
    pipe->writeTo(out);
    out += "}}";
  }
  PipeNode* pipe;
};

// A function name; resolved when parsed.
struct IdentifierNode : Node {
  IdentifierNode(size_t p, std::string i) : Node(NodeType::Identifier, p), ident(std::move(i)) {}
  void writeTo(std::string& out) const override { out += ident; }
  std::string ident;
  const TemplateFunction* func = nullptr;  // a caller's function, or
  int builtin = -1;                        // an index into the built-in table
};

struct DotNode : Node {
  explicit DotNode(size_t p) : Node(NodeType::Dot, p) {}
  void writeTo(std::string& out) const override { out += '.'; }
};

struct NilNode : Node {
  explicit NilNode(size_t p) : Node(NodeType::Nil, p) {}
  void writeTo(std::string& out) const override { out += "nil"; }
};

struct FieldNode : Node {
  FieldNode(size_t p, std::vector<std::string> i) : Node(NodeType::Field, p), ident(std::move(i)) {}
  void writeTo(std::string& out) const override {
    for (const auto& id : ident) {
      out += '.';
      out += id;
    }
  }
  std::vector<std::string> ident;
};

// A term followed by fields: (pipeline).a.b
struct ChainNode : Node {
  ChainNode(size_t p, Node* n) : Node(NodeType::Chain, p), node(n) {}
  void writeTo(std::string& out) const override {
    if (node->type == NodeType::Pipe) {
      out += '(';
      node->writeTo(out);
      out += ')';
    } else {
      node->writeTo(out);
    }
    for (const auto& f : field) {
      out += '.';
      out += f;
    }
  }
  Node* node;
  std::vector<std::string> field;
};

struct BoolNode : Node {
  BoolNode(size_t p, bool v) : Node(NodeType::Bool, p), value(v) {}
  void writeTo(std::string& out) const override { out += value.asBool() ? "true" : "false"; }
  Value value;
};

struct NumberNode : Node {
  NumberNode(size_t p, std::string_view t) : Node(NodeType::Number, p), text(t) {}
  void writeTo(std::string& out) const override { out += text; }
  std::string_view text;
  bool isInt = false, isUint = false, isFloat = false;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  double f64 = 0;
  // The value as a constant without a known type: an int, or a float when
  // written with a fraction or exponent. Null when it does not fit an int.
  Value constant;
};

struct StringNode : Node {
  StringNode(size_t p, std::string_view q, const std::string& t) : Node(NodeType::String, p), quoted(q), value(t) {}
  void writeTo(std::string& out) const override { out += quoted; }
  std::string_view quoted;
  Value value;
};

struct EndNode : Node {
  explicit EndNode(size_t p) : Node(NodeType::End, p) {}
  void writeTo(std::string& out) const override { out += "{{end}}"; }
};

struct ElseNode : Node {
  explicit ElseNode(size_t p) : Node(NodeType::Else, p) {}
  void writeTo(std::string& out) const override { out += "{{else}}"; }
};

struct BreakNode : Node {
  explicit BreakNode(size_t p) : Node(NodeType::Break, p) {}
  void writeTo(std::string& out) const override { out += "{{break}}"; }
};

struct ContinueNode : Node {
  explicit ContinueNode(size_t p) : Node(NodeType::Continue, p) {}
  void writeTo(std::string& out) const override { out += "{{continue}}"; }
};

// if, range and with.
struct BranchNode : Node {
  BranchNode(NodeType t, size_t p, PipeNode* pp, ListNode* l, ListNode* e)
      : Node(t, p), pipe(pp), list(l), elseList(e) {}
  void writeTo(std::string& out) const override {
    out += "{{";
    out += type == NodeType::If ? "if" : type == NodeType::Range ? "range" : "with";
    out += ' ';
    pipe->writeTo(out);
    out += "}}";
    list->writeTo(out);
    if (elseList != nullptr) {
      out += "{{else}}";
      elseList->writeTo(out);
    }
    out += "{{end}}";
  }
  PipeNode* pipe;
  ListNode* list;
  ListNode* elseList;
};

struct TemplateNode : Node {
  TemplateNode(size_t p, std::string n, PipeNode* pp) : Node(NodeType::Template, p), name(std::move(n)), pipe(pp) {}
  void writeTo(std::string& out) const override;  // needs quoting, see template_parse.cpp
  std::string name;
  PipeNode* pipe;  // may be null
};

// One named template: its body.
struct Tree {
  std::string name;
  ListNode* root = nullptr;
};

// Everything one parse produced: the source, the nodes, the named trees.
struct Parsed {
  std::string name;  // of the top-level template, used in every location
  std::string text;  // the source; text nodes and literals point into it
  FuncMap funcs;
  std::vector<std::unique_ptr<Node>> arena;
  std::map<std::string, Tree, std::less<>> trees;

  template <class T, class... Args>
  T* make(Args&&... args) {
    auto node = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = node.get();
    arena.push_back(std::move(node));
    return raw;
  }
};

// Whether a tree holds nothing but blank text and comments.
bool isEmptyTree(const Node* n);

}  // namespace zelvan::formats::tmpl

print("loading " + __name__.slice(__name__.len() - 15))
return {
  join = @(parts) "-".join(parts),
  upper = @(s) s.toupper()
}
